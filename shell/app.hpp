#pragma once
// The web-view application shell: a Builder collects facilities, managed state and handlers; the
// App it builds runs the GTK main loop on the main thread and serves the pages of the context.
//
// The App handle is copyable and valid on every thread. GTK, GDK and WebKit are only touched on
// the main thread: other threads go through run_on_main / post_main.
#include <fmt/format.h>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/context.hpp"
#include "shell/error.hpp"
#include "shell/facility.hpp"
#include "shell/ipc.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace shell {

// The URI schemes of the pages and of the command channel. The content security policy's
// connect-src allows exactly the IPC scheme ("ipc:").
inline constexpr std::string_view kAssetScheme = "varnex";
inline constexpr std::string_view kAssetOrigin = "varnex://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

namespace detail {
struct AppImpl;
std::string demangle(const std::type_info& type);
}  // namespace detail

// Writes the message to standard error and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message);

class App;

// Returns false when the command is not the program's: the shell then rejects with
// "Command {} not found".
using CommandHandler = std::function<bool(Invoke&&)>;
using SetupHook = std::function<std::expected<void, Error>(App&)>;
using WindowEventListener = std::function<void(App&, const WindowEvent&)>;
using Task = std::move_only_function<void()>;

// The full name of a type as the shell's messages print it ("varnex_lib::ai::AiState").
template <class T>
std::string type_name() {
    return detail::demangle(typeid(T));
}

class App {
  public:
    explicit App(std::shared_ptr<detail::AppImpl> impl) : impl_(std::move(impl)) {}

    // Runs the event loop on this thread (which becomes the main thread) until exit(code); then
    // ends the process with that code.
    [[noreturn]] void run();
    // Asks the loop to end; facilities run their exit hooks first. Any thread.
    void exit(int code);

    const varnex::manifest::AppContext& context() const;

    // Managed state, found by type.
    template <class T>
    T& state() const {
        if (T* found = try_state<T>()) return *found;
        fatal(fmt::format("state() called before manage() for {}", type_name<T>()));
    }
    template <class T>
    T* try_state() const {
        return static_cast<T*>(find_state(typeid(T)));
    }

    template <class T>
    T* facility() const {
        for (Facility* f : facilities())
            if (auto* found = dynamic_cast<T*>(f)) return found;
        return nullptr;
    }
    std::vector<Facility*> facilities() const;

    // Main thread only.
    std::optional<Window> window(std::string_view label) const;
    std::vector<Window> windows() const;
    [[nodiscard]] std::expected<Window, Error> create_window(const WindowOptions& options);
    [[nodiscard]] std::expected<TrayIcon, Error> create_tray_icon(TrayIconOptions options);
    [[nodiscard]] std::expected<PhysicalPosition, Error> cursor_position() const;
    [[nodiscard]] std::expected<std::optional<Monitor>, Error> monitor_from_point(double x, double y) const;
    [[nodiscard]] std::expected<std::vector<Monitor>, Error> monitors() const;
    // A later start of the program lets it take the foreground: `user_time` is the window system's
    // time of that start (0: unknown), `startup_id` the startup notification its launcher gave it
    // (empty: none). Windows shown or focused from now on count as asked for at that time, which
    // window managers that keep programs from stealing the focus let through; the launcher hears
    // that the start is complete. Main thread.
    void allow_foreground(std::uint32_t user_time, std::string_view startup_id);
    // The startup notification id that this start's launcher gave it (empty: none). Main thread.
    [[nodiscard]] std::string startup_id() const;

    // Events to the listeners of one window's page ("capture://started" to "overlay"), any thread.
    // Fails when no window has that label.
    [[nodiscard]] std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                           const json& payload);
    // The same, keeping the payload's members in the order they were built.
    [[nodiscard]] std::expected<void, std::string> emit_to_ordered(std::string_view label,
                                                                   std::string_view event,
                                                                   const nlohmann::ordered_json& payload);
    // The same with the payload already written as JSON text (the caller's own, written by a JSON
    // writer): it is not parsed again but goes to the page as it stands, as data of the delivery.
    [[nodiscard]] std::expected<void, std::string> emit_to_text(std::string_view label,
                                                                std::string_view event,
                                                                std::string_view payload_json);
    void emit_all(std::string_view event, const json& payload);

    // A page gets an event only while it listens for it, and a page that is still loading listens
    // to nothing yet. Waits, at most `timeout`, until the page of window `label` listens to every
    // one of `events`. Any thread; on the main thread it only looks.
    enum class Listening { Yes, No, NoWindow };
    [[nodiscard]] Listening wait_for_listeners(std::string_view label,
                                               std::span<const std::string_view> events,
                                               std::chrono::milliseconds timeout);

    [[nodiscard]] bool is_main_thread() const;
    // Queues fn for the main loop; false when the loop has ended (fn is dropped).
    bool post_main(Task fn) const;
    // On the main thread: at once. Elsewhere: posts and waits for the result. An exception from fn
    // or a loop that ended comes back as the error.
    template <class F>
    auto run_on_main(F&& fn) const -> std::expected<std::invoke_result_t<F&>, Error>;

    // The async workers (command tasks, HTTP I/O) and the blocking pool (encoding, waits). A task
    // that throws ends alone; the exception is logged.
    void spawn(Task fn) const;
    void spawn_blocking(Task fn) const;

    // $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>); logs under
    // $XDG_STATE_HOME/<identifier>/logs (default ~/.local/state/...). Not created here.
    [[nodiscard]] std::expected<std::filesystem::path, Error> app_data_dir() const;
    [[nodiscard]] std::expected<std::filesystem::path, Error> app_log_dir() const;

    detail::AppImpl* impl() const { return impl_.get(); }

  private:
    void* find_state(const std::type_info& type) const;
    std::shared_ptr<detail::AppImpl> impl_;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // In call order; a second facility of the same name takes the first one's place.
    Builder& add_facility(std::unique_ptr<Facility> facility);

    // One value per type; a second of the same type is fatal.
    template <class T>
    Builder& manage(T value) {
        auto holder = std::make_shared<std::decay_t<T>>(std::move(value));
        return manage_erased(typeid(std::decay_t<T>), type_name<std::decay_t<T>>(),
                             std::shared_ptr<void>(holder, holder.get()));
    }
    template <class T>
    Builder& manage_shared(std::shared_ptr<T> value) {
        return manage_erased(typeid(T), type_name<T>(), std::shared_ptr<void>(value, value.get()));
    }

    Builder& set_command_handler(CommandHandler handler);
    // Runs once on the main thread when the loop is ready, after the configured windows exist.
    // An error is fatal: "Failed to setup app: error encountered during setup hook: {}".
    Builder& set_setup_hook(SetupHook hook);
    Builder& add_window_event_listener(WindowEventListener listener);
    // A script that every page runs as its document starts, after the page has learnt its window's
    // label and before the page's own scripts.
    Builder& add_page_script(std::string source);

    // Builds the application. GTK is initialised here, on the calling thread, which must be the
    // thread that later calls App::run.
    [[nodiscard]] std::expected<App, Error> build(varnex::manifest::AppContext context);

  private:
    Builder& manage_erased(std::type_index type, std::string name, std::shared_ptr<void> value);
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

template <class F>
auto App::run_on_main(F&& fn) const -> std::expected<std::invoke_result_t<F&>, Error> {
    using R = std::invoke_result_t<F&>;
    auto run_here = [&]() -> std::expected<R, Error> {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                return {};
            } else {
                return fn();
            }
        } catch (const std::exception& e) {
            return std::unexpected(Error(e.what()));
        } catch (...) {
            return std::unexpected(Error("unknown failure on the main thread"));
        }
    };
    if (is_main_thread()) return run_here();
    std::promise<std::expected<R, Error>> promise;
    auto result = promise.get_future();
    // The task owns the promise: a task that the loop drops unrun breaks it instead of hanging.
    bool posted = post_main([p = std::move(promise), &run_here]() mutable { p.set_value(run_here()); });
    if (!posted) return std::unexpected(Error("the event loop is not running"));
    try {
        return result.get();
    } catch (const std::future_error&) {
        // The loop dropped the task without running it (it ended meanwhile).
        return std::unexpected(Error("the event loop is not running"));
    }
}

}  // namespace shell
