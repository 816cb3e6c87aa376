#pragma once
// The shell's inside: what App, Window, Channel and Responder handles point at, apart from the
// toolkit's objects (shell/linux/toolkit.hpp). Not for users of the shell.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/page_state.hpp"
#include "shell/pool.hpp"

namespace shell::detail {

struct WindowImpl;
struct WebEngine;
struct WebProcessWatch;

struct AppImpl : std::enable_shared_from_this<AppImpl> {
    varnex::manifest::AppContext context;
    std::vector<std::unique_ptr<Facility>> facilities;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler command_handler;
    SetupHook setup_hook;
    std::vector<WindowEventListener> window_listeners;
    std::vector<std::string> page_scripts;  // Builder::add_page_script

    std::thread::id main_thread;
    std::atomic<bool> loop_running = false;
    std::atomic<bool> loop_ended = false;
    std::atomic<bool> exit_requested = false;
    int exit_code = 0;

    // Main-loop task queue, drained by one GLib idle source per wake-up.
    std::mutex queue_mutex;
    std::deque<Task> queue;
    bool wake_pending = false;

    std::mutex windows_mutex;  // the map only; the windows themselves are main-thread objects
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;
    std::vector<std::shared_ptr<TrayImpl>> trays;

    std::shared_ptr<WebEngine> web_engine;           // main thread only (webview.cpp)
    std::shared_ptr<WebProcessWatch> web_processes;  // main thread only (web_process.cpp)

    std::unique_ptr<Pool> async_pool;
    std::unique_ptr<Pool> blocking_pool;

    App handle() { return App(shared_from_this()); }
    std::shared_ptr<WindowImpl> find_window(std::string_view label);
    // The page of the window with this label.
    std::shared_ptr<PageState> find_page(std::string_view label);

    // Main thread: hands one page call to the ACL check, a facility or the program's handler.
    void dispatch(Invoke&& call);
    // Queues a message for a page and schedules a flush (any thread).
    void enqueue(const std::shared_ptr<PageState>& page, OutMessage message);
    // An event with its payload already as JSON text.
    void enqueue_event(const std::shared_ptr<PageState>& page, std::string_view event,
                       std::string_view payload_json);
    void flush(const std::shared_ptr<PageState>& page);  // main thread

    void window_event(const std::string& label, WindowEvent::Kind kind, bool* prevented = nullptr);
    void on_loop_ready();
};

// Serving the pages and the command channel (webview.cpp).
void init_web_context(AppImpl& app);
// The folders where the web engine keeps the pages' data and cache.
std::vector<std::filesystem::path> web_data_dirs(AppImpl& app);
// The pages' pixels per toolkit pixel: the engine zooms every page by the screen's font resolution
// (Xft.dpi, times GDK_DPI_SCALE) over 96 dpi.
[[nodiscard]] double text_scale();
// True when the screen can show a transparent window (a compositing manager runs).
[[nodiscard]] bool screen_shows_transparency();
// What an opaque window and its web view show until the page's first frame arrives: the pages'
// own dark background, so that a window does not flash light when it is first shown.
struct Rgb {
    std::uint8_t red, green, blue;
};
inline constexpr Rgb page_background{9, 9, 11};

// The shell's own facilities: events, app information, windows (core_facilities.cpp).
std::vector<std::unique_ptr<Facility>> core_facilities();

}  // namespace shell::detail
