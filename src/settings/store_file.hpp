#pragma once
// The settings file's writer and the lookup of store files in the application data folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/facilities/store.hpp"

namespace varnex_lib::settings {

inline constexpr std::string_view LOG_TARGET = "varnex_lib::store_file";
inline constexpr std::string_view EMPTY_STORE_ERROR =
    "empty store not written (its file was missing or unreadable when opened)";

// The file's bytes: indented JSON, top-level members in the store's order, nested objects by key,
// no final line break. A store with no entries is refused: it was opened on a missing or
// unreadable file, and writing it would replace the user's settings with an empty object.
[[nodiscard]] std::expected<std::string, std::string> serialize_store(const shell::store::Entries& contents);

// The store facility's path rule: a plain name joined to the application data folder.
using ResolveStorePath = std::function<std::expected<std::filesystem::path, std::string>(std::string_view)>;

// The command: the absolute path when a store file of that name exists (also one that cannot be
// read), nothing when it does not; a rejection text otherwise.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> existing_store_file(
    std::string_view name, const ResolveStorePath& resolve);

// Bytes as UTF-8 text, every ill-formed sequence shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace varnex_lib::settings
