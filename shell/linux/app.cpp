#include "shell/app.hpp"

#include <cxxabi.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include <spdlog/spdlog.h>

#include "log/log.hpp"
#include "shell/args.hpp"
#include "shell/file.hpp"
#include "shell/linux/toolkit.hpp"

namespace shell {

namespace detail {

std::string demangle(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::shared_ptr<WindowImpl> AppImpl::find_window(std::string_view label) {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<PageState> AppImpl::find_page(std::string_view label) {
    auto window = find_window(label);
    return window ? window->webview : nullptr;
}

std::shared_ptr<WebviewState> find_webview(AppImpl& app, WebKitWebView* view) {
    std::lock_guard lock(app.windows_mutex);
    for (auto& [label, window] : app.windows)
        if (window->webview && window->webview->view == view) return window->webview;
    return nullptr;
}

namespace {

// Facility names are written with '-' ("global-shortcut"), their command prefixes with '_'.
bool same_facility(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char a = name[i] == '-' ? '_' : name[i];
        char b = prefix[i] == '-' ? '_' : prefix[i];
        if (a != b) return false;
    }
    return true;
}

}  // namespace

void AppImpl::dispatch(Invoke&& call) {
    const std::string name = call.command();
    try {
        auto colon = name.find(':');
        if (colon == std::string::npos) {
            // The program's own commands: every window may call them.
            if (!command_handler || !command_handler(std::move(call)))
                call.reject(fmt::format("Command {} not found", name));
            return;
        }
        if (!context.permissions.allows(name, call.window_label())) {
            call.reject(fmt::format("Command {} not allowed by ACL", name));
            return;
        }
        std::string_view prefix = std::string_view(name).substr(0, colon);
        std::string_view command = std::string_view(name).substr(colon + 1);
        for (auto& facility : facilities) {
            if (!same_facility(facility->name(), prefix)) continue;
            auto found = facility->commands().find(command);
            if (found == facility->commands().end()) break;
            found->second(std::move(call));
            return;
        }
        call.reject(fmt::format("Command {} not found", name));
    } catch (const std::exception& e) {
        spdlog::error("command {} failed: {}", name, e.what());
        call.reject(std::string(e.what()));
    } catch (...) {
        spdlog::error("command {} failed with an unknown exception", name);
        call.reject(std::string("unknown failure"));
    }
}

void AppImpl::window_event(const std::string& label, WindowEvent::Kind kind, bool* prevented) {
    WindowEvent event(label, kind);
    App app = handle();
    for (auto& facility : facilities) {
        try {
            facility->on_window_event(app, event);
        } catch (const std::exception& e) {
            spdlog::error("facility {} failed on a window event: {}", facility->name(), e.what());
        }
    }
    for (auto& listener : window_listeners) {
        try {
            listener(app, event);
        } catch (const std::exception& e) {
            spdlog::error("window-event listener failed: {}", e.what());
        }
    }
    if (prevented) *prevented = event.close_prevented();
}

namespace {

gboolean drain_queue(gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    std::deque<Task> batch;
    {
        std::lock_guard lock(app->queue_mutex);
        batch.swap(app->queue);
        app->wake_pending = false;
    }
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& e) {
            spdlog::error("main-loop task failed: {}", e.what());
        } catch (...) {
            spdlog::error("main-loop task failed with an unknown exception");
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void AppImpl::on_loop_ready() {
    App app = handle();
    for (auto& facility : facilities) facility->on_ready(app);
    for (const auto& config : context.config.windows) {
        if (!config.create) continue;
        WindowOptions options;
        options.label = config.label;
        options.url = config.url;
        options.title = config.title;
        options.inner_size = {config.width, config.height};
        if (config.min_width || config.min_height)
            options.min_inner_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
        if (config.max_width || config.max_height)
            options.max_inner_size =
                LogicalSize{config.max_width.value_or(1e6), config.max_height.value_or(1e6)};
        if (config.x && config.y) options.position = LogicalPosition{*config.x, *config.y};
        options.center = config.center;
        options.resizable = config.resizable;
        options.maximizable = config.maximizable;
        options.minimizable = config.minimizable;
        options.closable = config.closable;
        options.visible = config.visible;
        options.decorations = config.decorations;
        options.focused = config.focus;
        options.focusable = config.focusable;
        options.shadow = config.shadow;
        options.fullscreen = config.fullscreen;
        options.maximized = config.maximized;
        options.transparent = config.transparent;
        options.always_on_top = config.always_on_top;
        options.content_protected = config.content_protected;
        options.skip_taskbar = config.skip_taskbar;
        if (auto created = app.create_window(options); !created)
            fatal(fmt::format("failed to create the window '{}': {}", config.label, created.error().message));
    }
    if (setup_hook) {
        std::expected<void, Error> result;
        try {
            result = setup_hook(app);
        } catch (const std::exception& e) {
            result = std::unexpected(Error(e.what()));
        }
        if (!result)
            fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                              result.error().message));
    }
}

}  // namespace detail

using detail::AppImpl;

[[noreturn]] void fatal(std::string_view message) {
    spdlog::default_logger()->flush();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(101);
}

// ---- App ----

[[noreturn]] void App::run() {
    AppImpl& app = *impl_;
    app.main_thread = std::this_thread::get_id();
    app.loop_running = true;
    if (!app.exit_requested) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* impl = static_cast<AppImpl*>(data);
                if (!impl->exit_requested) impl->on_loop_ready();
                return G_SOURCE_REMOVE;
            },
            impl_.get(), nullptr);
        gtk_main();
    }
    app.loop_ended = true;
    {
        // Tasks nobody will run: dropping them breaks the promises of run_on_main callers.
        std::deque<Task> dropped;
        std::lock_guard lock(app.queue_mutex);
        dropped.swap(app.queue);
    }
    spdlog::default_logger()->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still be inside tasks; ending here keeps them from running static
    // destructors under our feet.
    std::_Exit(app.exit_code);
}

void App::exit(int code) {
    std::shared_ptr<AppImpl> impl = impl_;
    auto do_exit = [impl, code]() {
        if (impl->exit_requested.exchange(true)) return;
        impl->exit_code = code;
        App app(impl);
        for (auto& facility : impl->facilities) {
            try {
                facility->on_exit(app, code);
            } catch (const std::exception& e) {
                spdlog::error("facility {} failed on exit: {}", facility->name(), e.what());
            }
        }
        if (impl->loop_running) gtk_main_quit();
    };
    if (!impl->loop_running && !impl->loop_ended) {
        // Before the loop: App::run sees the request and ends at once.
        do_exit();
        return;
    }
    if (is_main_thread()) {
        do_exit();
        return;
    }
    if (!post_main(do_exit)) {
        std::fflush(stdout);
        std::_Exit(code);
    }
}

const varnex::manifest::AppContext& App::context() const {
    return impl_->context;
}

void* App::find_state(const std::type_info& type) const {
    auto it = impl_->states.find(std::type_index(type));
    return it == impl_->states.end() ? nullptr : it->second.get();
}

std::vector<Facility*> App::facilities() const {
    std::vector<Facility*> out;
    for (auto& f : impl_->facilities) out.push_back(f.get());
    return out;
}

std::optional<Window> App::window(std::string_view label) const {
    auto found = impl_->find_window(label);
    if (!found || found->destroyed) return std::nullopt;
    return Window(found);
}

std::vector<Window> App::windows() const {
    std::vector<Window> out;
    std::lock_guard lock(impl_->windows_mutex);
    for (auto& [label, window] : impl_->windows)
        if (!window->destroyed) out.emplace_back(window);
    return out;
}

bool App::is_main_thread() const {
    return std::this_thread::get_id() == impl_->main_thread;
}

bool App::post_main(Task fn) const {
    AppImpl& app = *impl_;
    if (app.loop_ended) return false;
    bool wake = false;
    {
        std::lock_guard lock(app.queue_mutex);
        if (app.loop_ended) return false;
        app.queue.push_back(std::move(fn));
        if (!app.wake_pending) wake = app.wake_pending = true;
    }
    if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, detail::drain_queue, impl_.get(), nullptr);
    return true;
}

void App::spawn(Task fn) const {
    impl_->async_pool->submit(std::move(fn));
}
void App::spawn_blocking(Task fn) const {
    impl_->blocking_pool->submit(std::move(fn));
}

namespace {

std::expected<std::filesystem::path, Error> xdg_dir(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / fallback;
    return std::unexpected(
        Error(fmt::format("could not find the home folder (neither {} nor HOME is set)", variable)));
}

}  // namespace

std::expected<std::filesystem::path, Error> App::app_data_dir() const {
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return base;
    return *base / impl_->context.config.identifier;
}

std::expected<std::filesystem::path, Error> App::app_log_dir() const {
    auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
    if (!base) return base;
    return *base / impl_->context.config.identifier / "logs";
}

// ---- Builder ----

struct Builder::Parts {
    std::vector<std::unique_ptr<Facility>> facilities;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler command_handler;
    SetupHook setup_hook;
    std::vector<WindowEventListener> window_listeners;
    std::vector<std::string> page_scripts;
    std::optional<Error> error;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

namespace {
// The shell's own facilities answer to these names; the program cannot take them.
const std::set<std::string, std::less<>> kReservedNames = {"core", "event", "app",  "window", "webview",
                                                           "path", "image", "menu", "tray",   "resources"};
}  // namespace

Builder& Builder::add_facility(std::unique_ptr<Facility> facility) {
    if (kReservedNames.contains(facility->name())) {
        if (!parts_->error)
            parts_->error = Error(fmt::format("plugin name `{}` is reserved", facility->name()));
        return *this;
    }
    for (auto& existing : parts_->facilities) {
        if (existing->name() == facility->name()) {
            existing = std::move(facility);
            return *this;
        }
    }
    parts_->facilities.push_back(std::move(facility));
    return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::string name, std::shared_ptr<void> value) {
    if (!parts_->states.emplace(type, std::move(value)).second)
        fatal(fmt::format("state for type '{}' is already being managed", name));
    return *this;
}

Builder& Builder::set_command_handler(CommandHandler handler) {
    parts_->command_handler = std::move(handler);
    return *this;
}

Builder& Builder::set_setup_hook(SetupHook hook) {
    parts_->setup_hook = std::move(hook);
    return *this;
}

Builder& Builder::add_window_event_listener(WindowEventListener listener) {
    parts_->window_listeners.push_back(std::move(listener));
    return *this;
}

Builder& Builder::add_page_script(std::string source) {
    parts_->page_scripts.push_back(std::move(source));
    return *this;
}

std::expected<App, Error> Builder::build(varnex::manifest::AppContext context) {
    if (parts_->error) return std::unexpected(*parts_->error);
    if (!context.assets) return std::unexpected(Error("the application context has no asset table"));
    // Window placement, key grabs and screen grabs are X11's: in a Wayland session the windows go
    // through XWayland rather than to the compositor, whose protocol offers none of them. The
    // engine's own processes start GTK as well and must draw for the same X display.
    gdk_set_allowed_backends("x11");
    setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(Error("failed to initialise GTK: no display"));
    // Without the DMA-BUF renderer the engine lays each update of a translucent page over the
    // last one, so a transparent window would fill up with trails of earlier frames and turn
    // opaque. A compositing manager may start at any time and make a transparent window show
    // the desktop through, so the renderer is kept even while none runs; it costs nothing for a
    // view whose page the engine paints without compositing (composite_view), which is every view
    // but one that shows the desktop through. No GPU on the machines this runs on: composited
    // pages are painted on the CPU, which composites the same frames as painting them through the
    // software GL but holds about a third less memory.
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    detail::tune_script_collection();

    auto impl = std::make_shared<AppImpl>();
    impl->context = std::move(context);
    impl->main_thread = std::this_thread::get_id();
    impl->facilities = detail::core_facilities();
    for (auto& facility : parts_->facilities) impl->facilities.push_back(std::move(facility));
    impl->states = std::move(parts_->states);
    impl->command_handler = std::move(parts_->command_handler);
    impl->setup_hook = std::move(parts_->setup_hook);
    impl->window_listeners = std::move(parts_->window_listeners);
    impl->page_scripts = std::move(parts_->page_scripts);
    // Tasks here wait on the network and on the blocking pool with their thread: while every
    // worker waits, the pool grows, so a waiting answer stream or update check never holds up a
    // later command.
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    impl->async_pool = std::make_unique<Pool>("async-worker", cores, 64);
    impl->blocking_pool = std::make_unique<Pool>("blocking", 0, 512);
    detail::init_web_context(*impl);

    App app(impl);
    for (auto& facility : impl->facilities) {
        auto built = facility->on_build(app);
        if (!built) return std::unexpected(built.error());
    }
    // What earlier runs made with wider modes: settings, logs and the pages' data are the
    // user's alone (what this run makes is so already, by the process's umask).
    std::vector<std::filesystem::path> own = detail::web_data_dirs(*impl);
    if (auto dir = app.app_data_dir()) own.push_back(*dir);
    if (auto dir = app.app_log_dir()) {
        own.push_back(dir->parent_path());
        own.push_back(*dir);
    }
    for (const auto& folder : make_folders_private(own))
        varnex::log::info("shell::file", "folder {} was open to other users; it is now this user's alone",
                          folder.string());
    return app;
}

}  // namespace shell
