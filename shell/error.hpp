#pragma once
// The shell's own error: a text that callers show or wrap as it is.
#include <fmt/format.h>
#include <string>
#include <utility>

namespace shell {

struct [[nodiscard]] Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    const std::string& what() const { return message; }
};

// "asset not found: {}" — also used by callers for a missing default window icon.
inline Error asset_not_found(std::string_view name) {
    return Error(fmt::format("asset not found: {}", name));
}

}  // namespace shell
