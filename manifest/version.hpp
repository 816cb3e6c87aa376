#pragma once
// Semantic versions of the package and of release manifests.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace varnex::manifest {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release, "" when none
    std::string build;  // build metadata, "" when none

    std::string to_string() const;
    // Precedence as semantic versioning defines it: a pre-release ranks below its release,
    // pre-release identifiers compare numerically or by text, build metadata is ignored.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// "MAJOR.MINOR.PATCH[-pre][+build]"; the error says what is wrong with the text.
[[nodiscard]] std::expected<SemVer, std::string> parse_version(std::string_view text);

}  // namespace varnex::manifest
