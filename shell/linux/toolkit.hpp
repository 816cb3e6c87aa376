#pragma once
// The toolkit's objects of the shell's inside: a page's web view, a window's GTK window, the web
// engine's context, and the back end's functions that take or make them.
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_impl.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace shell::detail {

// One page: its web view and what the shell keeps for it. Lives as long as its window.
struct WebviewState : PageState {
    WebKitWebView* view = nullptr;  // main thread only
};

struct CoverPicture;  // window_cover.cpp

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
    int shape_holds = 0;          // Window::hold_shapes
    bool shapes_pending = false;  // asked for while held
    bool destroyed = false;
    // Over the web view while the page has not drawn since the window was shown
    // (WindowOptions::cover_until_painted); each show counts a new round, so that a late answer
    // from the page about an earlier show leaves the cover on.
    GtkWidget* cover = nullptr;
    std::uint64_t cover_round = 0;
    enum class CoverWait { Off, FirstAnimationFrame, SecondAnimationFrame, ViewFrame } cover_wait{};
    bool view_frame_seen = false;  // a frame from the engine since the first animation frame
    // What the cover shows in place of the background, and the window below its page until it is
    // hidden (Window::set_cover_picture).
    std::shared_ptr<CoverPicture> cover_picture;
    // Last configure geometry, to tell moves from resizes.
    int last_x = INT32_MIN, last_y = INT32_MIN, last_width = -1, last_height = -1;
};

// The web engine's context that every page is served from.
struct WebEngine {
    WebKitWebContext* context = nullptr;
};

// The page whose web view this is; none when the view is no page of the app's.
std::shared_ptr<WebviewState> find_webview(AppImpl& app, WebKitWebView* view);
GtkWidget* create_webview(AppImpl& app, WindowImpl& window, const WindowOptions& options);
// A new web view with the window's page in the place of its view, sharing the web process of
// `related` (none: a new process); the shell's state of the page stays.
void renew_webview(AppImpl& app, WindowImpl& window, WebKitWebView* related);
// A web view of a window with a cover reports its frames to the window (window_cover.cpp).
void watch_view_frames(WindowImpl& window, GtkWidget* view);
// The view shows what lies behind it (a transparent window under a compositing manager), or the
// pages' background.
void paint_view_background(WebKitWebView* view, bool see_through);
// How the engine draws a view's page. Composited, it hands over whole frames, so that a
// translucent page never piles up over its earlier frames; painted into one picture that the
// window shows, the page holds far less memory (the compositor's layers and frames of a
// full-screen page are tens of MiB), which does for a window that shows no desktop through.
// A view is made composited when its window shows the desktop through, and turned so when a
// compositing manager starts; it then stays so, since the engine takes that change while the page
// runs but not the one back.
void composite_view(WebKitSettings* settings, bool composited);
// Sets how the web process's script engine collects its garbage, through the environment that
// the process inherits; called beside the engine's other variables, before the pools start.
void tune_script_collection();
// Loads the window's page anew when the web process of its view ends, within bounds
// (web_process.cpp).
void watch_web_process(WebKitWebView* view, WindowImpl& window);

}  // namespace shell::detail
