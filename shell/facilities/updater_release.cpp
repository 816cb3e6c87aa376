#include "shell/facilities/updater_release.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <vector>

namespace shell::updater {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_numeric = all_digits(a), b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
        return a <=> b;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

std::string text_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto invalid = [&] { return std::unexpected(fmt::format("keine gültige Version: \"{}\"", text)); };
    std::string_view rest = text;
    if (rest.starts_with('v')) rest.remove_prefix(1);
    SemVer version;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        for (auto part : split(version.build, '.')) {
            if (!identifier_chars(part)) return invalid();
        }
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        for (auto part : split(version.pre, '.')) {
            if (!identifier_chars(part) || (all_digits(part) && !number(part))) return invalid();
        }
    }
    auto core = split(rest, '.');
    if (core.size() != 3) return invalid();
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return invalid();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string to_string(const SemVer& version) {
    auto text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre.empty()) text += "-" + version.pre;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    auto left = split(a.pre, '.'), right = split(b.pre, '.');
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (auto c = compare_identifier(left[i], right[i]); c != 0) return c;
    }
    return left.size() <=> right.size();
}

std::expected<std::optional<Release>, std::string> read_release(std::string_view body, const SemVer& current,
                                                                std::string_view platform) {
    auto raw = nlohmann::json::parse(body, nullptr, false);
    if (raw.is_discarded() || !raw.is_object()) {
        return std::unexpected("Das Update-Manifest ist kein JSON-Objekt.");
    }
    auto version = parse_semver(text_member(raw, "version"));
    if (!version) return std::unexpected("Das Update-Manifest nennt " + version.error() + ".");
    if (precedence(*version, current) != std::strong_ordering::greater) return std::nullopt;

    auto platforms = raw.find("platforms");
    const nlohmann::json* entry = nullptr;
    if (platforms != raw.end() && platforms->is_object()) {
        if (auto it = platforms->find(std::string(platform)); it != platforms->end() && it->is_object()) {
            entry = &*it;
        }
    }
    if (!entry) {
        return std::unexpected(
            fmt::format("Das Update-Manifest bietet v{} nicht für {} an.", to_string(*version), platform));
    }
    Release release{.version = *version,
                    .notes = optional_text(raw, "notes"),
                    .pub_date = optional_text(raw, "pub_date"),
                    .url = text_member(*entry, "url"),
                    .signature = text_member(*entry, "signature"),
                    .raw = raw};
    if (release.url.empty()) return std::unexpected("Das Update-Manifest nennt keine Download-Adresse.");
    return release;
}

}  // namespace shell::updater
