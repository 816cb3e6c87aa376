/*
 * Finds, downloads, verifies and installs program updates over HTTPS with libcurl. check asks the
 * endpoints in turn for a manifest; download first proves that the signature belongs to the
 * offered version and platform, then streams the body into a staged file and verifies that file.
 * Its result, a VerifiedUpdate, is what install demands, so an installation follows a
 * verification. A Transfer links curl's callbacks with fetch: the callbacks record why they
 * stopped, and fetch turns that into a message for the user. The Updater's methods are const and
 * keep nothing from one call to the next.
 */
#include "shell/facilities/updater_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>
#include <memory>

#include "log/log.hpp"
#include "shell/facilities/minisign.hpp"
#include "shell/facilities/updater_install.hpp"
#include "shell/http_transport.hpp"

namespace shell::updater {

const std::string_view kUpdatesOff =
    "Updates sind in dieser Version ausgeschaltet: kein Update-Server und kein Schlüssel eingerichtet.";

namespace {

constexpr std::string_view kLogTarget = "shell::updater";
constexpr long kConnectTimeoutMs = 15'000;
// A release manifest names one version with a few addresses and a signature: a few KB.
constexpr std::size_t kManifestLimit = 1 << 20;

using Clock = std::chrono::steady_clock;

// State of one request, shared by write_body, watch_transfer and fetch. Curl reports a callback's
// refusal only as a general error code, so the flags here preserve the actual reason. Use a fresh
// one per request, because fetch does not reset the flags. The callers use designated
// initializers, which require on_data to stay declared before on_start.
struct Transfer {
    // Either may refuse the body: the transfer ends and `fetch` reports nothing of its own.
    std::function<bool(std::span<const std::uint8_t>)> on_data;
    // Called once before the first bytes, with nothing when the server names no length, or with 0
    // after a successful answer without a body.
    std::function<bool(std::optional<std::uint64_t>)> on_start;
    // Borrowed from fetch, which owns the handle; write_body needs it to ask for status and
    // length.
    CURL* curl = nullptr;
    bool started = false;
    bool refused = false;
    // The HTTP status that made write_body refuse the body; 0 means there was none.
    long refused_status = 0;
    // Guards of a download: no data for `stall`, or the whole transfer past `deadline`.
    std::optional<Clock::duration> stall;
    std::optional<Clock::time_point> deadline;
    Clock::time_point last_data = Clock::now();
    bool stalled = false;
    bool overdue = false;
};

bool https_address(std::string_view url) {
    return url.starts_with("https://");
}

bool success_status(long status) {
    return status >= 200 && status < 300;
}

// Curl's write callback. Returning anything but the full number of bytes makes curl end the
// transfer, which is how the refusals below take effect.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_data = Clock::now();
    if (!transfer.started) {
        // The status is looked at when the first bytes arrive, so an error page never reaches
        // on_data and cannot end up in a manifest or a staged file.
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        if (!success_status(status)) {
            transfer.refused_status = status;
            return 0;  // an error page is not the artefact
        }
        transfer.started = true;
        // Curl reports -1 for an unknown length, which becomes an empty optional; a real 0 stays
        // 0.
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (transfer.on_start &&
            !transfer.on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt)) {
            transfer.refused = true;
            return 0;
        }
    }
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data), size * count);
    if (!transfer.on_data(bytes)) {
        transfer.refused = true;
        return 0;
    }
    return bytes.size();
}

// Called by curl about once a second also while nothing arrives.
int watch_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto now = Clock::now();
    // Tested before the stall, so a transfer that breaks both limits at once is reported as
    // overdue. A nonzero return makes curl abort.
    if (transfer.deadline && now >= *transfer.deadline) {
        transfer.overdue = true;
        return 1;
    }
    // Counted from the last data received, so a slow download that keeps moving is not cut off by
    // this guard, however long it takes.
    if (transfer.stall && now - transfer.last_data >= *transfer.stall) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

// Whole minutes from two upwards are shown as minutes, which avoids a wrong plural for a single
// one: 120000 ms gives "2 Minuten", while 60000 gives "60 s", 150000 gives "150 s" and 1500 gives
// "1.5 s".
std::string seconds_text(std::chrono::milliseconds duration) {
    auto seconds = std::chrono::duration<double>(duration).count();
    if (seconds >= 120 && duration.count() % 60'000 == 0) {
        return fmt::format("{} Minuten", duration.count() / 60'000);
    }
    return fmt::format("{:g} s", seconds);
}

// Uses MiB only when nothing is lost: 2097152 gives "2 MiB", but 1572864, one and a half MiB,
// stays "1572864 Bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} Bytes", bytes);
}

// A check sets timeout_ms alone and a download sets the two guards alone, since a large file on a
// slow line may take long as long as data keeps coming.
struct Limits {
    long timeout_ms = 0;  // 0: no overall limit; a check's time-out
    // A download's guards, watched by `watch_transfer`.
    std::optional<std::chrono::milliseconds> stall;
    std::optional<std::chrono::milliseconds> deadline;
};

// One HTTPS GET. Success carries the final status (the body went to `transfer`).
std::expected<long, std::string> fetch(const std::string& url, const UpdaterOptions& options,
                                       const Limits& limits, Transfer& transfer) {
    const bool curl_ready = init_http().has_value();
    // If the library could not be initialised, no handle is requested, and both failures end in
    // the same test below. unique_ptr does not call its deleter for null.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_ready ? curl_easy_init() : nullptr,
                                                             &curl_easy_cleanup);
    if (!curl) return std::unexpected("Der HTTP-Client ist nicht verfügbar.");
    transfer.curl = curl.get();
    // Starts out empty so that the test at the end of fetch can tell whether curl wrote a
    // description into it.
    char error_text[CURL_ERROR_SIZE] = {};
    HttpOptions http;
    http.url = url;
    // Updates come over verified TLS only, also after redirects.
    http.protocols = "https";
    http.max_redirects = 5;
    http.ca_file = options.ca_file;
    http.user_agent = "Varnex-Updater";
    http.error_buffer = error_text;
    http.on_body = &write_body;
    http.body_data = &transfer;
    // Connecting may not take longer than the whole request: a limit of 5000 ms gives 5000 for the
    // connection, 60000 gives 15000, and no overall limit also gives 15000.
    long connect_ms =
        limits.timeout_ms > 0 ? std::min(limits.timeout_ms, kConnectTimeoutMs) : kConnectTimeoutMs;
    http.connect_timeout_ms = connect_ms;
    http.timeout_ms = limits.timeout_ms;
    // Restarted here because the Transfer was created earlier. Time spent connecting counts
    // towards the stall, and the deadline starts from the same instant.
    transfer.last_data = Clock::now();
    if (limits.stall) transfer.stall = *limits.stall;
    if (limits.deadline) transfer.deadline = transfer.last_data + *limits.deadline;
    if (limits.stall || limits.deadline) {
        http.on_progress = &watch_transfer;
        http.progress_data = &transfer;
    }
    configure_http(curl.get(), http);

    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // The recorded reasons are tested before curl's own code, which in these cases says only that
    // a callback stopped the transfer.
    if (transfer.refused) return std::unexpected("Der Download wurde abgebrochen.");
    // The second half is needed for an error answer without a body: a 404 with no content never
    // calls write_body, so curl reports success and refused_status stays 0.
    if (transfer.refused_status != 0 || (code == CURLE_OK && !success_status(status))) {
        return std::unexpected(fmt::format("Der Update-Server meldet HTTP {}.",
                                           transfer.refused_status ? transfer.refused_status : status));
    }
    if (transfer.overdue) {
        // overdue is set only if there was a deadline, so the optional holds a value here; the
        // same goes for stalled and limits.stall below.
        return std::unexpected(fmt::format("Zeitüberschreitung: Der Download hat länger als {} gedauert.",
                                           seconds_text(*limits.deadline)));
    }
    if (transfer.stalled) {
        return std::unexpected(
            fmt::format("Zeitüberschreitung: Die Übertragung ist ins Stocken geraten ({} lang keine Daten).",
                        seconds_text(*limits.stall)));
    }
    // With timeout_ms at 0, as in a download, only the connection phase has a curl time limit, so
    // the message names connect_ms.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return std::unexpected(
            fmt::format("Zeitüberschreitung: Der Update-Server hat nicht innerhalb von {} ms geantwortet.",
                        limits.timeout_ms > 0 ? limits.timeout_ms : connect_ms));
    }
    if (code != CURLE_OK) {
        return std::unexpected(fmt::format("Der Update-Server ist nicht erreichbar ({}).",
                                           error_text[0] ? error_text : curl_easy_strerror(code)));
    }
    // write_body is not called for an empty body, so the start is announced here. The answer is
    // ignored, as nothing is left to stop.
    if (!transfer.started && transfer.on_start) transfer.on_start(0);  // an empty body
    return status;
}

// Enough of a refused comment to recognise it; it comes from the signer but is shown as written.
constexpr std::size_t kShownCommentLength = 120;

// Cuts at the limit without splitting a UTF-8 character: trailing continuation bytes go first,
// then the lead byte they belonged to. A complete last character goes too: if bytes 119 and 120
// form an "ü", 118 bytes remain before the ellipsis.
std::string shown_comment(std::string_view comment) {
    if (comment.size() <= kShownCommentLength) return std::string(comment);
    auto cut = comment.substr(0, kShownCommentLength);
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.remove_suffix(1);
    if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.remove_suffix(1);
    return std::string(cut) + "…";
}

}  // namespace

// The text a signature's trusted comment must carry, for example "app 1.4.0 linux" for those three
// parts. download compares it byte for byte, so a change of format here makes it reject updates
// signed with the former one.
std::string release_comment(std::string_view program, const SemVer& version, std::string_view platform) {
    return fmt::format("{} {} {}", program, version.to_string(), platform);
}

// Lenient on purpose of the result, not of the input: members of the wrong type are skipped
// without an error. A list with an empty string, a number and an address keeps the address; with
// nothing usable left, enabled() is false.
UpdaterSettings UpdaterSettings::from_json(const nlohmann::json& entry) {
    UpdaterSettings settings;
    if (!entry.is_object()) return settings;
    if (auto it = entry.find("endpoints"); it != entry.end() && it->is_array()) {
        for (const auto& endpoint : *it) {
            if (endpoint.is_string() && !endpoint.get<std::string>().empty()) {
                settings.endpoints.push_back(endpoint.get<std::string>());
            }
        }
    }
    if (auto it = entry.find("pubkey"); it != entry.end() && it->is_string())
        settings.pubkey = it->get<std::string>();
    return settings;
}

Updater::Updater(UpdaterSettings settings, SemVer current, UpdaterOptions options)
    : settings_(std::move(settings)), current_(std::move(current)), options_(std::move(options)) {}

bool Updater::enabled() const {
    return !settings_.endpoints.empty() && !settings_.pubkey.empty();
}

// Goes further than enabled(), which only asks whether endpoints and key are present: here the key
// must also parse. check, download and install each begin with it.
std::expected<void, std::string> Updater::usable() const {
    if (!enabled()) return std::unexpected(std::string(kUpdatesOff));
    if (auto key = minisign::parse_public_key(settings_.pubkey); !key) return std::unexpected(key.error());
    return {};
}

std::expected<std::optional<Release>, std::string> Updater::check(
    std::optional<std::chrono::milliseconds> timeout) const {
    if (auto ok = usable(); !ok) return std::unexpected(ok.error());
    // The limit applies to each endpoint on its own, so three silent servers at 10 s each can take
    // 30 s.
    Limits limits{.timeout_ms = static_cast<long>(timeout.value_or(options_.default_check_timeout).count())};
    // fetch would take 0 as no limit at all, so a zero or negative value falls back to the
    // default.
    if (limits.timeout_ms <= 0) limits.timeout_ms = options_.default_check_timeout.count();

    std::string last_error;
    // The first endpoint with a readable manifest decides, even if it offers nothing new; later
    // ones are asked only after a failure. usable() has ensured at least one endpoint, so
    // last_error is filled when the loop runs out.
    for (const auto& endpoint : settings_.endpoints) {
        std::string body;
        bool too_large = false;
        Transfer transfer{
            .on_data =
                [&](std::span<const std::uint8_t> bytes) {
                    // The subtraction cannot wrap, because body grows only while it stays within
                    // the limit. With 1048000 bytes held, 576 are left of 1048576, so a chunk of
                    // 600 is refused.
                    too_large = bytes.size() > kManifestLimit - body.size();
                    if (!too_large) body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    return !too_large;
                },
            .on_start =
                [&](std::optional<std::uint64_t> length) {
                    // A declared length ends an oversized answer before any of it is stored; the
                    // count in on_data covers servers that declare none.
                    too_large = length && *length > kManifestLimit;
                    return !too_large;
                },
        };
        auto fetched = https_address(endpoint)
                           ? fetch(endpoint, options_, limits, transfer)
                           : std::unexpected("Die Update-Adresse beginnt nicht mit https://: " + endpoint);
        // Replaces the general message that fetch returns for any refusal with the actual reason.
        if (too_large) {
            fetched = std::unexpected(
                fmt::format("Das Update-Manifest ist größer als {} KiB.", kManifestLimit >> 10));
        }
        if (!fetched) {
            varnex::log::warn(kLogTarget, "update check at {} failed: {}", endpoint, fetched.error());
            last_error = fetched.error();
            continue;
        }
        auto release = read_release(body, current_, options_.platform);
        if (!release) {
            varnex::log::warn(kLogTarget, "update manifest at {} unusable: {}", endpoint, release.error());
            last_error = release.error();
            continue;
        }
        if (*release) {
            varnex::log::info(kLogTarget, "update {} offered (running {})", (*release)->version.to_string(),
                              current_.to_string());
        } else {
            varnex::log::info(kLogTarget, "no update: running {} is current", current_.to_string());
        }
        return release;
    }
    return std::unexpected(last_error);
}

// The order of the steps matters: signature and comment are tested before any traffic, and the
// file's content after the last byte. Errors are returned as finished texts for the user.
std::expected<VerifiedUpdate, std::string> Updater::download(const Release& release,
                                                             const DownloadSink& on_event) const {
    if (auto ok = usable(); !ok) return std::unexpected(ok.error());
    // Used below without a test of its own, since usable() has just parsed the same string
    // successfully.
    auto key = minisign::parse_public_key(settings_.pubkey);
    // Read before the download: a manifest with a broken signature is not worth the traffic.
    if (release.signature.empty())
        return std::unexpected("Update verworfen: Die Signatur des Updates fehlt.");
    auto signature = minisign::parse_signature(release.signature);
    if (!signature) return std::unexpected("Update verworfen: " + signature.error());
    // The manifest's version is not signed; the trusted comment is. A replayed old build carries its
    // own version there and is refused before a byte of it is fetched.
    if (auto comment = minisign::verify_trusted_comment(*key, *signature); !comment) {
        varnex::log::error(kLogTarget, "update {} rejected: signature check failed: {}",
                           release.version.to_string(), comment.error());
        return std::unexpected("Update verworfen: " + comment.error());
    }
    auto expected_comment = release_comment(options_.program_name, release.version, options_.platform);
    // Version and platform must both match, so a correctly signed build for another platform is
    // rejected too.
    if (signature->trusted_comment != expected_comment) {
        varnex::log::error(kLogTarget, "update {} rejected: the signature is for \"{}\", not \"{}\"",
                           release.version.to_string(), shown_comment(signature->trusted_comment),
                           expected_comment);
        return std::unexpected(fmt::format(
            "Update verworfen: Die Signatur gilt nicht für v{} auf {}, sondern für „{}“.",
            release.version.to_string(), options_.platform, shown_comment(signature->trusted_comment)));
    }

    if (!https_address(release.url)) {
        return std::unexpected("Download fehlgeschlagen: Die Adresse beginnt nicht mit https://: " +
                               release.url);
    }
    auto install_target = target();
    if (!install_target) return std::unexpected("Download fehlgeschlagen: " + install_target.error());
    // Beside the program, so that the install is one rename; dropped on every way out but success.
    auto staged = StagedFile::beside(*install_target);
    if (!staged) return std::unexpected("Download fehlgeschlagen: " + staged.error());

    const auto limit = options_.download_limit;
    const auto too_large = fmt::format("Das Update ist größer als {}.", size_text(limit));
    // Keeps the reason for which a callback stopped the transfer, since the callbacks themselves
    // can only return false.
    std::optional<std::string> refused;
    std::uint64_t received = 0;
    Transfer transfer{
        .on_data =
            [&](std::span<const std::uint8_t> chunk) {
                // received never exceeds limit, so the unsigned subtraction cannot wrap. With a
                // limit of 100 and 90 received, a chunk of 10 passes and one of 11 is refused.
                if (chunk.size() > limit - received) {
                    refused = too_large;
                    return false;
                }
                received += chunk.size();
                if (auto written = staged->append(chunk); !written) {
                    refused = written.error();
                    return false;
                }
                // Reported only once the chunk has been appended, so the progress shown does not
                // run ahead of the staged file.
                if (on_event) on_event({.kind = DownloadEvent::Kind::Progress, .chunk_length = chunk.size()});
                return true;
            },
        .on_start =
            [&](std::optional<std::uint64_t> length) {
                if (length && *length > limit) {
                    refused = too_large;
                    return false;
                }
                if (on_event) on_event({.kind = DownloadEvent::Kind::Started, .content_length = length});
                return true;
            },
    };
    auto fetched =
        fetch(release.url, options_,
              Limits{.stall = options_.download_stall, .deadline = options_.download_deadline}, transfer);
    if (refused) fetched = std::unexpected(*refused);
    if (!fetched) {
        varnex::log::error(kLogTarget, "download of update {} failed: {}", release.version.to_string(),
                           fetched.error());
        return std::unexpected("Download fehlgeschlagen: " + fetched.error());
    }
    // Finished means that the bytes have arrived, not that the update is good: the signature is
    // still to be checked and may fail, so a page must wait for the command's own answer.
    if (on_event) on_event({.kind = DownloadEvent::Kind::Finished});

    // What is checked is what the rename will put in place: the file as it lies on disk.
    if (auto verified = minisign::verify_file(*key, *signature, staged->fd()); !verified) {
        varnex::log::error(kLogTarget, "update {} rejected: signature check failed: {}",
                           release.version.to_string(), verified.error());
        return std::unexpected("Update verworfen: " + verified.error());
    }
    varnex::log::info(kLogTarget, "update {} downloaded ({} bytes), signature verified",
                      release.version.to_string(), received);
    // Ownership of the staged file passes to the result here; on the returns above it is dropped
    // with staged.
    return VerifiedUpdate(std::move(*staged), release.version);
}

std::vector<std::filesystem::path> Updater::remove_abandoned_downloads() const {
    auto program = target();
    // When the program's own path cannot be determined, nothing is removed and the list is empty.
    return program ? StagedFile::remove_abandoned(*program) : std::vector<std::filesystem::path>{};
}

std::expected<std::filesystem::path, std::string> Updater::target() const {
    // A configured path takes precedence over the running program's, and download stages its file
    // beside whichever is chosen.
    if (!options_.install_target.empty()) return options_.install_target;
    return running_program_path();
}

// Takes the update by value, so it is used up even on failure and another attempt needs a new
// download.
std::expected<void, std::string> Updater::install(VerifiedUpdate update) const {
    if (auto ok = usable(); !ok) return std::unexpected(ok.error());
    // Read before the commit so that both log messages below can name the path.
    const auto target = update.file_.target();
    if (auto replaced = update.file_.commit(); !replaced) {
        varnex::log::error(kLogTarget, "installing update {} over {} failed: {}",
                           update.version().to_string(), target.string(), replaced.error());
        return replaced;
    }
    varnex::log::info(kLogTarget, "update {} installed over {}", update.version().to_string(),
                      target.string());
    return {};
}

std::expected<void, std::string> Updater::download_and_install(const Release& release,
                                                               const DownloadSink& on_event) const {
    // Nothing is installed unless download has returned a verified update; its error is passed on
    // unchanged.
    auto update = download(release, on_event);
    if (!update) return std::unexpected(update.error());
    return install(std::move(*update));
}

}  // namespace shell::updater
