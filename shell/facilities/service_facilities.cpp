#include "shell/facilities/service_facilities.hpp"

#include <cstdio>

#include "shell/app.hpp"

namespace shell::facilities {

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
        [handle, cb = callback_](std::vector<std::string> args, std::string cwd) mutable {
            if (cb) cb(handle, std::move(args), std::move(cwd));
        },
        [handle](std::function<void()> fn) { handle.post_main([fn = std::move(fn)] { fn(); }); });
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
