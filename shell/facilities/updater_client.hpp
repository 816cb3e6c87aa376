#pragma once
// The updater's work without the shell around it: reading the release manifest from the configured
// endpoint, downloading an offered release, checking its minisign signature with the configured key
// and putting it in place of the installed program. Every failure is a German sentence for the user.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/facilities/updater_release.hpp"

namespace shell::updater {

// The deployment settings: the configuration's "updater" entry {"endpoints": [...], "pubkey": "..."}.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    static UpdaterSettings from_json(const nlohmann::json& entry);
};

struct UpdaterOptions {
    // The first word of a release's trusted comment: "<program> <version> <platform>". The facility
    // takes it from the package name when it is left empty.
    std::string program_name;
    std::string platform = "linux-x86_64";
    // A CA bundle trusted instead of the system store; only tests set it, for their own server.
    std::string ca_file;
    // The file an install replaces; empty means the running program.
    std::filesystem::path install_target;
    std::chrono::milliseconds default_check_timeout{30'000};
};

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: the announced size, if any
    std::uint64_t chunk_length = 0;               // Progress: bytes of this piece
};
using DownloadSink = std::function<void(const DownloadEvent&)>;

// Bytes whose signature has been checked; only a download makes one, so nothing else can be installed.
class VerifiedUpdate {
  public:
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const SemVer& version() const { return version_; }

  private:
    friend class Updater;
    VerifiedUpdate(std::vector<std::uint8_t> bytes, SemVer version)
        : bytes_(std::move(bytes)), version_(std::move(version)) {}
    std::vector<std::uint8_t> bytes_;
    SemVer version_;
};

class Updater {
  public:
    Updater(UpdaterSettings settings, SemVer current, UpdaterOptions options = {});

    // False for a build without endpoint or key: nothing is ever checked or installed then.
    bool enabled() const;
    const SemVer& current_version() const { return current_; }

    // The newer release that the manifest offers, or nothing. `timeout` bounds the whole exchange.
    std::expected<std::optional<Release>, std::string> check(
        std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    // Streams the release's artefact and checks its signature; nothing is written to disk.
    std::expected<VerifiedUpdate, std::string> download(const Release& release,
                                                        const DownloadSink& on_event) const;
    std::expected<void, std::string> install(const VerifiedUpdate& update) const;
    std::expected<void, std::string> download_and_install(const Release& release,
                                                          const DownloadSink& on_event) const;

  private:
    std::expected<void, std::string> usable() const;
    UpdaterSettings settings_;
    SemVer current_;
    UpdaterOptions options_;
};

// The trusted comment a release's signature must carry, so that a genuine old build cannot be
// offered as a newer version or for another platform: "varnex 0.3.0 linux-x86_64".
std::string release_comment(std::string_view program, const SemVer& version, std::string_view platform);

// The text a check or install gives in a build without endpoint and key.
extern const std::string_view kUpdatesOff;

}  // namespace shell::updater
