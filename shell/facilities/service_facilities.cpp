#include "shell/facilities/service_facilities.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/window_ops.hpp"
#include "shell/app.hpp"

namespace shell::facilities {
namespace {

// The launch time that a startup id ends with ("…_TIME<time>"), as launchers write it.
std::optional<std::uint32_t> launch_time(std::string_view id) {
    const auto at = id.rfind("_TIME");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = id.substr(at + 5);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t time = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        time = time * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (time == 0 || time > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(time);
}

// What this start hands over to the running instance: the startup id its launcher gave it, and
// the time of the launch in it or else the window system's time now, which is just after the
// user started the program.
Activation this_start(const App& app) {
    Activation activation;
    activation.startup_id = app.startup_id();
    activation.user_time = launch_time(activation.startup_id).value_or(platform::window_system_time());
    return activation;
}

}  // namespace

LogFacility::LogFacility(varnex::log::Level level, std::uintmax_t max_file_size)
    : Facility("log"), level_(level), max_file_size_(max_file_size) {}

std::expected<void, Error> LogFacility::on_build(App& app) {
    varnex::log::LogConfig config{.level = level_, .to_stdout = true, .max_file_size = max_file_size_};
    if (auto dir = app.app_log_dir()) {
        config.folder = *dir;
        config.file_name = app.context().config.product_name + ".log";
    }
    if (auto installed = varnex::log::install_log(config); !installed) {
        // The program runs on without its file; standard output still has the records.
        varnex::log::error("shell::log", "log file not opened: {}", installed.error());
    }
    return {};
}

SingleInstanceFacility::SingleInstanceFacility(Callback callback)
    : Facility("single-instance"), callback_(std::move(callback)) {}

std::expected<void, Error> SingleInstanceFacility::on_build(App& app) {
    App handle = app;
    auto claimed = InstanceGuard::claim(
        app.context().config.identifier, process_arguments(),
        [handle, cb = callback_](std::vector<std::string> args, std::string cwd,
                                 Activation activation) mutable {
            // As the later start permits: the window it brings forward may take the foreground.
            handle.allow_foreground(activation.user_time, activation.startup_id);
            if (cb) cb(handle, std::move(args), std::move(cwd));
        },
        [handle](std::function<void()> fn) { handle.post_main([fn = std::move(fn)] { fn(); }); },
        [handle] { return this_start(handle); });
    if (!claimed) {
        // Without the guard a second start would simply run as well; that is no reason to stop.
        varnex::log::error("shell::single_instance", "single-instance guard not set up: {}", claimed.error());
        return {};
    }
    if ((*claimed)->role() == InstanceGuard::Role::Unanswered) {
        // The running instance is alive, only slow or stuck: a second full instance beside it
        // would fight it for the tray, the shortcuts and the settings.
        varnex::log::warn("shell::single_instance", "another instance is running; this start ends: {}",
                          (*claimed)->reason());
    }
    if ((*claimed)->role() != InstanceGuard::Role::First) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    guard_ = std::move(*claimed);
    return {};
}

GlobalShortcutFacility::GlobalShortcutFacility() : Facility("global-shortcut") {}

std::expected<void, Error> GlobalShortcutFacility::on_build(App& app) {
    service_ = std::make_unique<GlobalShortcut>();
    return {};
}

void GlobalShortcutFacility::on_exit(App& app, int code) {
    if (service_) service_->unregister_all();
}

GlobalShortcut& GlobalShortcutFacility::service() {
    if (!service_) fatal("the global-shortcut service is used before the application was built");
    return *service_;
}

GlobalShortcut& global_shortcut(const App& app) {
    auto* f = app.facility<GlobalShortcutFacility>();
    if (!f) fatal("state() called before manage() for shell::facilities::GlobalShortcut");
    return f->service();
}

}  // namespace shell::facilities
