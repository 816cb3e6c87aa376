#pragma once
// The updater facility: the page commands "updater:check", "updater:download", "updater:install",
// "updater:download_and_install" and "updater:is_enabled" (true when the build has an update
// endpoint and key). A check that finds a release answers with its handle
// {rid, currentVersion, version, date, body, rawJson}; the other commands name it by `rid`.
// Downloads report {"event": "Started"|"Progress"|"Finished", "data": …} over the `onEvent` channel.
// Endpoint and key come from the context's "updater" entry, the running version from its package.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/facilities/updater_client.hpp"
#include "shell/facility.hpp"

namespace shell::facilities {

class UpdaterFacility final : public Facility {
  public:
    // Configured from the application context when the application is built.
    explicit UpdaterFacility(updater::UpdaterOptions options = {});
    // Configured at once (tests, and programs without a context).
    UpdaterFacility(updater::UpdaterSettings settings, updater::SemVer current,
                    updater::UpdaterOptions options = {});

    [[nodiscard]] std::expected<void, Error> on_build(App& app) override;

    // The message a download event becomes on the page's channel.
    static json event_message(const updater::DownloadEvent& event);

  private:
    void set_up(App& app);
    struct Pending {
        updater::Release release;
        std::optional<updater::VerifiedUpdate> downloaded;
    };

    void check(Invoke& call);
    void download(Invoke& call, bool install_after);
    void install(Invoke& call);
    json handle(std::uint64_t rid, const updater::Release& release) const;
    std::optional<updater::Release> release_of(std::uint64_t rid) const;
    // One download or installation at a time; false when one already runs.
    [[nodiscard]] bool begin_work();
    void end_work();

    updater::UpdaterOptions options_;
    std::unique_ptr<updater::Updater> updater_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_rid_ = 1;
    bool working_ = false;
};

}  // namespace shell::facilities
