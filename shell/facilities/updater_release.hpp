#pragma once
// The release manifest that the update server publishes, and the version order that decides whether
// it offers anything. Manifest form:
//   {"version": "1.2.3", "notes": "…", "pub_date": "2026-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of the .minisig file>"}}}
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "manifest/context.hpp"

namespace shell::updater {

using varnex::manifest::SemVer;

// A manifest's version text: "1.2.3", "v1.2.3-beta.2".
[[nodiscard]] std::expected<SemVer, std::string> parse_release_version(std::string_view text);

struct Release {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // empty when the manifest names none: such a release is never installed
    nlohmann::json raw;     // the manifest as served
};

// The release the manifest offers to a program of version `current` on `platform`, or nothing when
// it names no strictly newer version.
[[nodiscard]] std::expected<std::optional<Release>, std::string> read_release(std::string_view body,
                                                                              const SemVer& current,
                                                                              std::string_view platform);

}  // namespace shell::updater
