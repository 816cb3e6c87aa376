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

#include "shell/facilities/updater_install.hpp"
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
    // A download larger than this is refused, by its announced size or once it has grown past it.
    // The program is about 70 MB; the limit leaves room for more than three times that.
    std::uint64_t download_limit = 256ull << 20;
    // The whole download, from the request to its last byte: about 150 KB/s for a download at the
    // limit, about 40 KB/s for a program of 70 MB.
    std::chrono::milliseconds download_deadline{30 * 60 * 1000};
    // A download that delivers nothing for this long has stalled.
    std::chrono::milliseconds download_stall{60'000};
};

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: the announced size, if any
    std::uint64_t chunk_length = 0;               // Progress: bytes of this piece
};
using DownloadSink = std::function<void(const DownloadEvent&)>;

// A downloaded file beside the program whose signature has been checked; only a download makes one,
// so nothing else can be installed. Dropping it removes the file.
class VerifiedUpdate {
  public:
    const SemVer& version() const { return version_; }

  private:
    friend class Updater;
    VerifiedUpdate(StagedFile file, SemVer version) : file_(std::move(file)), version_(std::move(version)) {}
    StagedFile file_;
    SemVer version_;
};

class Updater {
  public:
    Updater(UpdaterSettings settings, SemVer current, UpdaterOptions options = {});

    // False for a build without endpoint or key: nothing is ever checked or installed then.
    [[nodiscard]] bool enabled() const;
    const SemVer& current_version() const { return current_; }

    // The newer release that the manifest offers, or nothing. `timeout` bounds the whole exchange.
    [[nodiscard]] std::expected<std::optional<Release>, std::string> check(
        std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    // Streams the release's artefact into a file beside the program and checks its signature there;
    // on failure the file is gone again.
    [[nodiscard]] std::expected<VerifiedUpdate, std::string> download(const Release& release,
                                                                      const DownloadSink& on_event) const;
    [[nodiscard]] std::expected<void, std::string> install(VerifiedUpdate update) const;
    [[nodiscard]] std::expected<void, std::string> download_and_install(const Release& release,
                                                                        const DownloadSink& on_event) const;
    // Removes the files of downloads that a kill interrupted (StagedFile::remove_abandoned).
    std::vector<std::filesystem::path> remove_abandoned_downloads() const;

  private:
    [[nodiscard]] std::expected<void, std::string> usable() const;
    [[nodiscard]] std::expected<std::filesystem::path, std::string> target() const;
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
