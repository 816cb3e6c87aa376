#pragma once
// The facilities that put the log, the single-instance guard and the global-shortcut service into
// an application.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "shell/facilities/global_shortcut.hpp"
#include "shell/facilities/single_instance.hpp"
#include "shell/facility.hpp"

namespace shell::facilities {

// Standard output and "<product name>.log" in the app's log folder, renewed past 40000 bytes.
class LogFacility final : public Facility {
  public:
    explicit LogFacility(varnex::log::Level level = varnex::log::Level::info,
                         std::uintmax_t max_file_size = 40000);
    [[nodiscard]] std::expected<void, Error> on_build(App& app) override;

  private:
    varnex::log::Level level_;
    std::uintmax_t max_file_size_;
};

// While the application is built: a second start hands over its arguments, working folder and
// the time or startup id of its start, and ends with code 0 before its event loop runs; the first
// one lets the program take the foreground for it and calls the callback on the main thread.
class SingleInstanceFacility final : public Facility {
  public:
    using Callback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
    explicit SingleInstanceFacility(Callback callback);
    [[nodiscard]] std::expected<void, Error> on_build(App& app) override;

  private:
    Callback callback_;
    std::unique_ptr<InstanceGuard> guard_;
};

// Owns the service; it exists from the build of the application on.
class GlobalShortcutFacility final : public Facility {
  public:
    GlobalShortcutFacility();
    [[nodiscard]] std::expected<void, Error> on_build(App& app) override;
    void on_exit(App& app, int code) override;
    GlobalShortcut& service();

  private:
    std::unique_ptr<GlobalShortcut> service_;
};

// The application's shortcut service; a missing one is fatal (start-up registers it).
GlobalShortcut& global_shortcut(const App& app);

}  // namespace shell::facilities
