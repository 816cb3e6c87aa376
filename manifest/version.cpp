/*
 * Turns version text into a SemVer, prints it back and ranks two versions. parse_version cuts the
 * build metadata off first, then the pre-release, and reads what remains as three numbers; the
 * first fault found ends the parse with its message. Ordering relies on that validation:
 * compare_pre takes the longer numeric identifier as the larger, which holds only without leading
 * zeros. A SemVer filled in by hand must keep to the same rules.
 */
#include "manifest/version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace varnex::manifest {
namespace {

bool is_digits(std::string_view s) {
    // An empty string is not a number, so "1..2" fails in parse_number at its middle part.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Always returns at least one part, and keeps empty ones: "" gives one empty part and "a." gives
// "a" and "". The callers rely on this to detect missing pieces. The parts are views into the text
// passed in and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        parts.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (!is_digits(part))
        return std::unexpected("invalid " + std::string(what) + " `" + std::string(part) + "`");
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected(std::string(what) + " has a leading zero: `" + std::string(part) + "`");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The text is known to be all digits by now, so the remaining failure is a value beyond 64
    // bits.
    if (ec != std::errc{})
        return std::unexpected(std::string(what) + " is too large: `" + std::string(part) + "`");
    return value;
}

std::expected<void, std::string> check_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_rules) {
    for (auto id : split_dots(text)) {
        if (id.empty()) return std::unexpected("empty identifier in " + std::string(what));
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return std::unexpected("invalid character in " + std::string(what) + " `" + std::string(id) +
                                   "`");
        // Applies to the pre-release only: "1.0.0-01" is refused, while "1.0.0+01" is accepted.
        // Mixed identifiers such as "0a" pass in both.
        if (numeric_rules && is_digits(id) && id.size() > 1 && id.front() == '0')
            return std::unexpected(std::string(what) + " identifier has a leading zero: `" + std::string(id) +
                                   "`");
    }
    return {};
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
    if (a == b) return std::strong_ordering::equal;
    // An empty pre-release means a finished release, which ranks above any pre-release of the same
    // numbers.
    if (a.empty()) return std::strong_ordering::greater;
    if (b.empty()) return std::strong_ordering::less;
    const auto pa = split_dots(a), pb = split_dots(b);
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
        const bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
        if (na && nb) {
            // No leading zeros, so the longer one is the larger number.
            if (auto c = pa[i].size() <=> pb[i].size(); c != 0) return c;
            if (auto c = pa[i].compare(pb[i]) <=> 0; c != 0) return c;
        } else if (na != nb) {
            // A numeric identifier ranks below a textual one, so "1.0.0-1" comes before
            // "1.0.0-alpha".
            return na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = pa[i].compare(pb[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the shorter list ranks lower: "alpha" comes before
    // "alpha.1".
    return pa.size() <=> pb.size();
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Build metadata is left out, so "1.0.0+1" and "1.0.0+2" compare as equal, also through
    // operator==.
    return compare_pre(a.pre, b.pre);
}

std::expected<SemVer, std::string> parse_version(std::string_view text) {
    if (text.empty()) return std::unexpected("empty version");
    SemVer v;
    std::string_view core = text;
    // The plus sign is handled before the dash because build metadata may itself contain dashes:
    // "1.2.3+a-b" has no pre-release. "1.0.0-rc.1+5" splits into build "5", pre-release "rc.1" and
    // core "1.0.0".
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        // A bare trailing "+" is refused as an empty identifier, so an empty field in a parsed
        // version always means the part was absent.
        if (auto ok = check_identifiers(v.build, "build metadata", false); !ok)
            return std::unexpected(ok.error());
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (auto ok = check_identifiers(v.pre, "pre-release", true); !ok) return std::unexpected(ok.error());
    }
    const auto parts = split_dots(core);
    if (parts.size() != 3)
        return std::unexpected("expected MAJOR.MINOR.PATCH, found `" + std::string(text) + "`");
    auto major = parse_number(parts[0], "major version");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(parts[1], "minor version");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(parts[2], "patch version");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace varnex::manifest
