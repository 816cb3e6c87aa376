/*
 * Carries out a page's update commands on top of updater::Updater. A check files each release it
 * finds in pending_ under a new rid; download looks the release up by that rid and leaves the
 * verified file in the same entry, from which install takes it. Work may run on async workers, so
 * mutex_ guards pending_, next_rid_ and working_, and working_ admits one download or installation
 * at a time. updater_ has to exist before any work starts: either a constructor makes it or
 * on_build does through set_up.
 */
#include "shell/facilities/updater.hpp"

#include <chrono>
#include <utility>

#include "log/log.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"

namespace shell::facilities {
namespace {

constexpr std::string_view kTarget = "shell::updater";
// Handles of earlier checks that a page may still hold; older ones are forgotten.
constexpr std::size_t kKeptHandles = 8;

// Work goes to the async workers; a call made without an application (tests) runs in place.
template <class F>
void run_task(Invoke& call, F work) {
    // Without an application the call stays with the caller and has been answered when this
    // returns. Otherwise it is moved into the task, so callers must not touch it afterwards; here
    // run_task is the last thing they do.
    if (!call.has_app()) {
        work(call);
        return;
    }
    // The reference is fetched first, because the capture below moves call away.
    App& app = call.app();
    app.spawn([call = std::move(call), work = std::move(work)]() mutable { work(call); });
}

// Has three outcomes: an error for a timeout of the wrong type, an empty optional when none was
// given, and otherwise the number. {"timeout": 5000} gives 5000, while {"timeout": null} gives the
// empty optional.
std::expected<std::optional<std::uint64_t>, std::string> optional_timeout(const Invoke& call) {
    const json* payload = call.json_payload();
    if (!payload || !payload->is_object() || !payload->contains("timeout") ||
        (*payload)["timeout"].is_null()) {
        return std::nullopt;
    }
    // The member is known to be present here, so a failure means an unusable value and not a
    // missing one.
    auto timeout = arg<std::uint64_t>(call, "timeout");
    if (!timeout) return std::unexpected(timeout.error());
    return *timeout;
}

}  // namespace

UpdaterFacility::UpdaterFacility(updater::UpdaterOptions options)
    : Facility("updater"), options_(std::move(options)) {
    add_command("check", [this](Invoke&& call) { check(call); });
    add_command("download", [this](Invoke&& call) { download(call, false); });
    add_command("install", [this](Invoke&& call) { install(call); });
    add_command("download_and_install", [this](Invoke&& call) { download(call, true); });
    // Whether this build has an update server, so that a page can leave updating out without
    // asking for a check that can only fail.
    add_command("is_enabled", [this](Invoke&& call) { call.resolve(updater_ && updater_->enabled()); });
}

// The delegated constructor gets a copy of options, which leaves the original intact to be moved
// into the Updater below. As updater_ is then set, set_up returns at once and the application's
// context is not consulted.
UpdaterFacility::UpdaterFacility(updater::UpdaterSettings settings, updater::SemVer current,
                                 updater::UpdaterOptions options)
    : UpdaterFacility(options) {
    updater_ =
        std::make_unique<updater::Updater>(std::move(settings), std::move(current), std::move(options));
}

std::expected<void, Error> UpdaterFacility::on_build(App& app) {
    // Must come first: it guarantees that updater_ is not null for the loop below. The cleanup
    // also runs when updates are switched off.
    set_up(app);
    // After the single-instance guard (the first facility), so no other instance of ours is
    // downloading; a download of a live process of this program would be kept all the same.
    for (const auto& path : updater_->remove_abandoned_downloads())
        varnex::log::info(kTarget, "removed {}, left by an interrupted update download", path.string());
    return {};
}

void UpdaterFacility::set_up(App& app) {
    if (updater_) return;
    const auto& context = app.context();
    updater::UpdaterSettings settings;
    // Without an "updater" entry the settings stay empty. The Updater is still created, but
    // enabled() is false and the commands refuse with kUpdatesOff.
    if (auto it = context.config.plugins.find("updater"); it != context.config.plugins.end()) {
        settings = updater::UpdaterSettings::from_json(it->second);
    }
    // A name given in the options wins over the package name. It matters for verification: the
    // signature's trusted comment must start with exactly this name, or the download is rejected.
    if (options_.program_name.empty()) options_.program_name = context.package.package_name;
    updater_ = std::make_unique<updater::Updater>(std::move(settings), context.package.version, options_);
    if (!updater_->enabled())
        varnex::log::info(kTarget, "updates are off: this build has no update endpoint and key");
}

// Chunk lengths are those of single pieces, not running totals, so the page has to add them up. A
// piece of 16384 bytes becomes {"event":"Progress","data":{"chunkLength":16384}}; Finished carries
// no data member.
json UpdaterFacility::event_message(const updater::DownloadEvent& event) {
    using Kind = updater::DownloadEvent::Kind;
    switch (event.kind) {
        case Kind::Started:
            return {
                {"event", "Started"},
                {"data",
                 {{"contentLength", event.content_length ? json(*event.content_length) : json(nullptr)}}}};
        case Kind::Progress:
            return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
        case Kind::Finished:
            break;
    }
    return {{"event", "Finished"}};
}

json UpdaterFacility::handle(std::uint64_t rid, const updater::Release& release) const {
    return {{"rid", rid},
            {"currentVersion", updater_->current_version().to_string()},
            {"version", release.version.to_string()},
            {"date", release.pub_date ? json(*release.pub_date) : json(nullptr)},
            {"body", release.notes ? json(*release.notes) : json(nullptr)},
            {"rawJson", release.raw}};
}

// Returns a copy, so the caller can work on without the lock even if a later check drops the entry
// meanwhile.
std::optional<updater::Release> UpdaterFacility::release_of(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second.release;
}

// Test and set happen under one lock, so of two simultaneous callers just one gets true. Whoever
// gets true must see to it that end_work is called, or later downloads and installs stay refused.
bool UpdaterFacility::begin_work() {
    std::lock_guard lock(mutex_);
    if (working_) return false;
    working_ = true;
    return true;
}

void UpdaterFacility::end_work() {
    std::lock_guard lock(mutex_);
    working_ = false;
}

void UpdaterFacility::check(Invoke& call) {
    if (!updater_ || !updater_->enabled()) {
        // A page that asks anyway has missed "updater:is_enabled".
        varnex::log::warn(kTarget, "update check refused: updates are off in this build");
        return call.reject(std::string(updater::kUpdatesOff));
    }
    // Read before the task starts, so a bad argument is rejected without any network traffic.
    auto timeout = optional_timeout(call);
    if (!timeout) return call.reject(timeout.error());
    run_task(call, [this, timeout = *timeout](Invoke& call) {
        std::optional<std::chrono::milliseconds> limit;
        if (timeout) limit = std::chrono::milliseconds(*timeout);
        auto found = updater_->check(limit);
        if (!found) return call.reject(found.error());
        if (!*found) return call.resolve(nullptr);
        std::uint64_t rid;
        {
            // Taken after the network request, so a slow server does not hold up the other
            // commands.
            std::lock_guard lock(mutex_);
            rid = next_rid_++;
            // Rids only grow and the map is ordered by them, so begin() is the oldest handle. With
            // rids 1 to 8 held, adding 9 makes nine entries and drops rid 1, together with any
            // update already downloaded for it.
            pending_.emplace(rid, Pending{**found, std::nullopt});
            while (pending_.size() > kKeptHandles) pending_.erase(pending_.begin());
        }
        call.resolve(handle(rid, **found));
    });
}

void UpdaterFacility::download(Invoke& call, bool install_after) {
    if (!updater_ || !updater_->enabled()) return call.reject(std::string(updater::kUpdatesOff));
    auto rid = arg<std::uint64_t>(call, "rid");
    if (!rid) return call.reject(rid.error());
    auto channel = channel_arg(call, "onEvent");
    if (!channel) return call.reject(channel.error());
    auto release = release_of(*rid);
    if (!release)
        return call.reject("Dieses Update ist nicht mehr bekannt. Bitte erneut nach Updates suchen.");
    // Has to be the last test: the tests above return without calling end_work, so after a
    // successful begin_work they would leave working_ set.
    if (!begin_work()) return call.reject("Es läuft bereits ein Update.");

    run_task(call, [this, rid = *rid, channel = *channel, release = std::move(*release),
                    install_after](Invoke& call) {
        // Clears working_ on every way out of the task, early returns and exceptions included.
        struct Done {
            UpdaterFacility* facility;
            ~Done() { facility->end_work(); }
        } done{this};
        auto send = [&](const updater::DownloadEvent& event) { channel->send(event_message(event)); };
        auto downloaded = updater_->download(release, send);
        if (!downloaded) return call.reject(downloaded.error());
        // Here the file goes straight to the installation and is not stored in pending_, so a
        // failed install means downloading again.
        if (install_after) {
            auto installed = updater_->install(std::move(*downloaded));
            if (!installed) return call.reject(installed.error());
            return call.resolve(nullptr);
        }
        {
            std::lock_guard lock(mutex_);
            // Checks may run during a download and push this rid out, so the entry is looked up
            // anew; if it is gone, the downloaded update is dropped.
            if (auto it = pending_.find(rid); it != pending_.end())
                it->second.downloaded = std::move(*downloaded);
        }
        call.resolve(nullptr);
    });
}

void UpdaterFacility::install(Invoke& call) {
    if (!updater_ || !updater_->enabled()) return call.reject(std::string(updater::kUpdatesOff));
    auto rid = arg<std::uint64_t>(call, "rid");
    if (!rid) return call.reject(rid.error());
    std::optional<updater::VerifiedUpdate> update;
    {
        // Lookup, busy test and taking the file form one locked step, so two installs cannot both
        // get the same update.
        std::lock_guard lock(mutex_);
        auto it = pending_.find(*rid);
        if (it == pending_.end()) {
            return call.reject("Dieses Update ist nicht mehr bekannt. Bitte erneut nach Updates suchen.");
        }
        if (!it->second.downloaded) return call.reject("Dieses Update ist noch nicht heruntergeladen.");
        if (working_) return call.reject("Es läuft bereits ein Update.");
        // Set directly, since begin_work would lock mutex_ a second time and std::mutex is not
        // recursive.
        working_ = true;
        update = std::move(it->second.downloaded);
        // A moved-from optional still reports a value. Without the reset, a second install would
        // pass the test above with an emptied update.
        it->second.downloaded.reset();
    }
    run_task(call, [this, update = std::move(*update)](Invoke& call) mutable {
        struct Done {
            UpdaterFacility* facility;
            ~Done() { facility->end_work(); }
        } done{this};
        auto installed = updater_->install(std::move(update));
        if (!installed) return call.reject(installed.error());
        call.resolve(nullptr);
    });
}

}  // namespace shell::facilities
