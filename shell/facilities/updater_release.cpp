/*
 * Turns the text of a release manifest into a Release, into nothing when no newer version is
 * offered, or into a German error. The checks run in a fixed order: JSON object, version,
 * comparison with the current version, platform entry, download address. A manifest that offers
 * nothing newer therefore raises no error over its platforms.
 */
#include "shell/facilities/updater_release.hpp"

#include <fmt/format.h>

#include "shell/json_reader.hpp"

namespace shell::updater {
namespace {

// A missing member and one of another type both give an empty string, which callers treat as
// absent.
std::string text_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike text_member this keeps an empty text apart from a missing one.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// Strips at most one leading "v", while the error quotes the text as given. The error is a
// sentence fragment that read_release completes.
std::expected<SemVer, std::string> parse_release_version(std::string_view text) {
    std::string_view bare = text.starts_with('v') ? text.substr(1) : text;
    auto version = varnex::manifest::parse_version(bare);
    if (!version)
        return std::unexpected(fmt::format("keine gültige Version (\"{}\": {})", text, version.error()));
    return version;
}

std::expected<std::optional<Release>, std::string> read_release(std::string_view body, const SemVer& current,
                                                                std::string_view platform) {
    // Text that does not parse becomes a JSON null and so fails the object check below with the
    // same message as, say, an array.
    const auto raw = read_json(body).value_or(nlohmann::json());
    if (!raw.is_object()) {
        return std::unexpected("Das Update-Manifest ist kein JSON-Objekt.");
    }
    auto version = parse_release_version(text_member(raw, "version"));
    if (!version) return std::unexpected("Das Update-Manifest nennt " + version.error() + ".");
    // An equal version offers nothing either: 1.2.3 against a current 1.2.3 stops here.
    if (!(*version > current)) return std::nullopt;

    auto platforms = raw.find("platforms");
    // Points into raw, which must stay alive and unchanged until the release has been filled.
    const nlohmann::json* entry = nullptr;
    if (platforms != raw.end() && platforms->is_object()) {
        if (auto it = platforms->find(std::string(platform)); it != platforms->end() && it->is_object()) {
            entry = &*it;
        }
    }
    if (!entry) {
        return std::unexpected(
            fmt::format("Das Update-Manifest bietet v{} nicht für {} an.", version->to_string(), platform));
    }
    // A missing signature is no error at this point; it is passed on as an empty string. Only the
    // address is required.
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
