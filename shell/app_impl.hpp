#pragma once
// The shell's inside: what App, Window, Channel and Responder handles point at. Not for users of
// the shell.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/pool.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell::detail {

struct ChannelState;
struct WebProcessWatch;

// One message for a page as JSON text; `event` names the event, empty for a channel message (a
// page only gets an event while it listens for it).
struct OutMessage {
    std::string event;
    std::string text;
};

// One page: its web view and what the shell keeps for it. Lives as long as its window.
struct WebviewState {
    std::string label;
    WebKitWebView* view = nullptr;  // main thread only
    std::atomic<bool> closed = false;
    // The events the page listens to. Written on the main thread; a thread that is about to send
    // may wait here for a page that is still loading.
    void add_listener(const std::string& event, std::uint64_t id);
    void remove_listener(std::string_view event, std::uint64_t id);
    void clear_listeners();
    [[nodiscard]] bool listens(std::string_view event);
    // True once the page listens to every one of `events`; false when `timeout` ran out first.
    [[nodiscard]] bool wait_listening(std::span<const std::string_view> events,
                                      std::chrono::milliseconds timeout);

    // Channels taken by calls of this document, so that they end with it.
    std::mutex channels_mutex;
    std::vector<std::weak_ptr<ChannelState>> open_channels;
    void adopt_channel(const std::shared_ptr<ChannelState>& channel);
    // The document is gone (a new one, a web process that ended, a closed window): what it
    // listened to goes with it, and its channels end (main thread).
    void end_document();

    // Messages for the page waiting for the next flush: channel messages and events, in order,
    // each as its finished JSON text.
    std::mutex outbox_mutex;
    std::vector<OutMessage> outbox;
    bool flush_scheduled = false;
    std::uintptr_t key() const { return reinterpret_cast<std::uintptr_t>(this); }

  private:
    std::mutex listeners_mutex_;
    std::condition_variable listeners_changed_;
    // Event name -> listener ids that the page registered.
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

struct WindowImpl {
    std::weak_ptr<AppImpl> app;
    std::string label;
    GtkWidget* window = nullptr;
    std::shared_ptr<WebviewState> webview;
    WindowOptions options;
    bool closable = true;
    bool content_protected = false;
    bool focusable = true;
    bool ignore_cursor_events = false;
    bool rgba = false;  // made with a transparent visual
    std::optional<WindowShape> shape;
    bool destroyed = false;
    // Last configure geometry, to tell moves from resizes.
    int last_x = INT32_MIN, last_y = INT32_MIN, last_width = -1, last_height = -1;
};

struct ResponderState {
    std::weak_ptr<AppImpl> app;
    WebKitURISchemeRequest* request = nullptr;  // a reference of our own, dropped on the main thread
    std::atomic<bool> answered = false;
    std::string command;  // for the log only, never the arguments
    // Tests and benchmarks may answer into a callback instead of a page.
    std::function<void(int status, std::string content_type, Bytes body)> sink;
    ~ResponderState();
};

struct ChannelState {
    std::weak_ptr<AppImpl> app;
    std::weak_ptr<WebviewState> webview;
    std::uint64_t id = 0;
    std::mutex mutex;  // held while a message is numbered and queued, so numbers follow queue order
    std::uint64_t next_index = 0;
    bool ended = false;                                    // its document is gone
    std::vector<std::function<void()>> on_end;             // called once when it ends
    std::function<void(std::uint64_t, const json&)> sink;  // test calls only
};

// Ends a page's IPC request on the main thread (webview.cpp).
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type, Bytes body);
void release_request(WebKitURISchemeRequest* request);

struct AppImpl : std::enable_shared_from_this<AppImpl> {
    varnex::manifest::AppContext context;
    std::vector<std::unique_ptr<Facility>> facilities;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler command_handler;
    SetupHook setup_hook;
    std::vector<WindowEventListener> window_listeners;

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

    WebKitWebContext* web_context = nullptr;
    std::shared_ptr<WebProcessWatch> web_processes;  // main thread only (web_process.cpp)

    std::unique_ptr<Pool> async_pool;
    std::unique_ptr<Pool> blocking_pool;

    App handle() { return App(shared_from_this()); }
    std::shared_ptr<WindowImpl> find_window(std::string_view label);
    std::shared_ptr<WebviewState> find_webview(WebKitWebView* view);

    // Main thread: hands one page call to the ACL check, a facility or the program's handler.
    void dispatch(Invoke&& call);
    // Queues a message for a page and schedules a flush (any thread).
    void enqueue(const std::shared_ptr<WebviewState>& page, OutMessage message);
    // An event with its payload already as JSON text.
    void enqueue_event(const std::shared_ptr<WebviewState>& page, std::string_view event,
                       std::string_view payload_json);
    void flush(const std::shared_ptr<WebviewState>& page);  // main thread

    void window_event(const std::string& label, WindowEvent::Kind kind, bool* prevented = nullptr);
    void on_loop_ready();
};

// Serving the pages and the command channel (webview.cpp).
void init_web_context(AppImpl& app);
// The folders where the web engine keeps the pages' data and cache.
std::vector<std::filesystem::path> web_data_dirs(AppImpl& app);
GtkWidget* create_webview(AppImpl& app, WindowImpl& window, const WindowOptions& options);
// The pages' pixels per toolkit pixel: the engine zooms every page by the screen's font resolution
// (Xft.dpi, times GDK_DPI_SCALE) over 96 dpi.
[[nodiscard]] double text_scale();
// A new web view with the window's page in the place of its view, sharing the web process of
// `related` (none: a new process); the shell's state of the page stays.
void renew_webview(AppImpl& app, WindowImpl& window, WebKitWebView* related);
// Loads the window's page anew when the web process of its view ends, within bounds
// (web_process.cpp).
void watch_web_process(WebKitWebView* view, WindowImpl& window);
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
