#include "shell/window.hpp"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <spdlog/spdlog.h>

#include "shell/linux/toolkit.hpp"
#include "shell/window_shape.hpp"

namespace shell {

using detail::AppImpl;
using detail::WindowImpl;

namespace {

std::unexpected<Error> gone(const std::string& label) {
    return std::unexpected(Error(fmt::format("window '{}' is gone", label)));
}

GtkWindow* gtk(const WindowImpl& w) {
    return GTK_WINDOW(w.window);
}

// GDK window functions that match the options: the window manager then offers only those.
GdkWMFunction functions_for(const WindowImpl& w) {
    int f = GDK_FUNC_MOVE;
    if (w.options.resizable) f |= GDK_FUNC_RESIZE;
    if (w.options.minimizable) f |= GDK_FUNC_MINIMIZE;
    if (w.options.maximizable) f |= GDK_FUNC_MAXIMIZE;
    if (w.closable) f |= GDK_FUNC_CLOSE;
    return static_cast<GdkWMFunction>(f);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    auto app = w->app.lock();
    if (!app) return FALSE;
    bool prevented = false;
    app->window_event(w->label, WindowEvent::Kind::CloseRequested, &prevented);
    // A window that is not closable ignores the window manager's close request.
    return prevented || !w->closable;
}

void on_destroy(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    w->destroyed = true;
    // The view outlives this window's state by a moment: it no longer reports its frames here.
    if (w->cover && w->webview && w->webview->view)
        g_object_set_data(G_OBJECT(w->webview->view), "varnex-covered-window", nullptr);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(widget), w);
    if (w->webview) {
        w->webview->closed = true;
        w->webview->end_document();
    }
    auto app = w->app.lock();
    if (!app) return;
    std::string label = w->label;
    app->window_event(label, WindowEvent::Kind::Destroyed);
    std::shared_ptr<WindowImpl> keep;  // the map may hold the last reference
    {
        std::lock_guard lock(app->windows_mutex);
        auto it = app->windows.find(label);
        if (it != app->windows.end() && it->second.get() == w) {
            keep = it->second;
            app->windows.erase(it);
        }
    }
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    bool moved = event->x != w->last_x || event->y != w->last_y;
    bool resized = event->width != w->last_width || event->height != w->last_height;
    w->last_x = event->x;
    w->last_y = event->y;
    w->last_width = event->width;
    w->last_height = event->height;
    if (auto app = w->app.lock()) {
        if (moved) app->window_event(w->label, WindowEvent::Kind::Moved);
        if (resized) app->window_event(w->label, WindowEvent::Kind::Resized);
    }
    return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    if (auto app = w->app.lock())
        app->window_event(w->label, event->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
    return FALSE;
}

// The screen reader that the grab uses too. It keeps no state of its own (each thread has its own
// X connection), so one for the process will do.
platform::Screen& screen() {
    static const std::unique_ptr<platform::Screen> reader = platform::make_x11_screen();
    return *reader;
}

// The window's own background: the pages' dark one, or none for a window that shows the desktop
// through.
void paint_page_background(GtkWidget* window, bool paint) {
    static GtkCssProvider* const provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        const std::string rule = fmt::format(
            "window {{ background-color: #{:02x}{:02x}{:02x}; background-image: none; }}",
            detail::page_background.red, detail::page_background.green, detail::page_background.blue);
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        return css;
    }();
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    if (paint)
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    else
        gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(provider));
}

// A transparent window shows the desktop through while a compositing manager runs; without one
// it is opaque, the pages' background behind its page, and cut to its shape. It has a visual with
// an alpha channel either way: X fixes a window's visual when it makes the window, and a
// compositing manager may start or stop at any time.
void follow_compositing(WindowImpl& w) {
    const bool see_through = w.rgba && detail::screen_shows_transparency();
    gtk_widget_set_app_paintable(w.window, see_through);
    // GTK paints its theme's light window background until the web view's first frame arrives.
    paint_page_background(w.window, !see_through);
    if (w.webview && w.webview->view) detail::paint_view_background(w.webview->view, see_through);
}

// X's bounding shape of the window, none for nullptr. It goes to X directly: the engine's frames
// no longer reach a window that GDK itself has given a shape.
void set_bounding_shape(GtkWidget* window, const cairo_region_t* region) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const ::Window xid = gdk_x11_window_get_xid(gdk);
    if (!region) {
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    const int scale = gdk_window_get_scale_factor(gdk);
    const auto coordinate = [scale](int v) {
        return static_cast<short>(std::clamp(v * scale, -32768, 32767));
    };
    const auto side = [scale](int v) { return static_cast<unsigned short>(std::clamp(v * scale, 0, 65535)); };
    std::vector<XRectangle> rects(cairo_region_num_rectangles(region));
    for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        rects[i] = {coordinate(r.x), coordinate(r.y), side(r.width), side(r.height)};
    }
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, Unsorted);
}

// Physical pixels per logical pixel. GDK scales every monitor of an X screen alike.
int gdk_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* first = display ? gdk_display_get_monitor(display, 0) : nullptr;
    return first ? gdk_monitor_get_scale_factor(first) : 1;
}

// The screen's monitors with the scale the pages render at: the toolkit's and the text scale.
std::expected<std::vector<Monitor>, Error> screen_monitors() {
    auto all = screen().monitors();
    if (!all) return std::unexpected(Error(all.error()));
    const double scale = gdk_scale() * detail::text_scale();
    for (Monitor& m : *all) m.scale_factor = scale;
    return std::move(*all);
}

// A size given in the pages' pixels, in the toolkit's pixels.
int text_scaled(double size) {
    return static_cast<int>(std::lround(size * detail::text_scale()));
}

// The drawing library sends pictures to the X server through shared memory, from a pool that it
// sizes at eight times the picture: 64 MiB for a full-screen window. It frees the uploads that the
// server has finished, and then a pool with nothing left in it, only when it next asks for room.
// A hidden full-screen window would so leave up to that much resident until the next large
// picture. Asking for one small picture, once the server has caught up, lets both go; a window
// shown later gets a fresh pool of its own size.
constexpr guint kReleaseAfterHideMs = 1000;
guint release_source = 0;  // main thread only

gboolean release_upload_memory(gpointer) {
    release_source = 0;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return G_SOURCE_REMOVE;
    GdkWindow* root = gdk_screen_get_root_window(screen);
    gdk_display_sync(gdk_window_get_display(root));
    if (cairo_surface_t* small = gdk_window_create_similar_image_surface(root, CAIRO_FORMAT_RGB24, 64, 64, 1))
        cairo_surface_destroy(small);
    return G_SOURCE_REMOVE;
}

// Later hides move the release along, so it comes once the windows have settled, away from the
// steps of a capture.
void release_upload_memory_soon() {
    if (release_source) g_source_remove(release_source);
    release_source =
        g_timeout_add_full(G_PRIORITY_LOW, kReleaseAfterHideMs, release_upload_memory, nullptr, nullptr);
}

// ---- the cover of a window shown again ----
//
// A web view that is hidden stops drawing and keeps its last frame; shown again it draws that
// frame at once, and the page as it is now only once the engine sends a new one, which on a busy
// machine takes hundreds of milliseconds. A window that must never show its earlier content (the
// selection window's last screenshot) is shown with its background over the page. The cover goes
// once the engine has handed the view a frame drawn after the show: the page runs an animation
// frame before each frame it draws, so a frame that reaches the view after the second animation
// frame since the show, or between the first and the second, has the page as it was at the show.

gboolean paint_cover(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, detail::page_background.red / 255.0, detail::page_background.green / 255.0,
                         detail::page_background.blue / 255.0);
    cairo_paint(cr);
    return TRUE;
}

WindowImpl* window_of_view(GtkWidget* view) {
    return static_cast<WindowImpl*>(g_object_get_data(G_OBJECT(view), "varnex-covered-window"));
}

void uncover(WindowImpl& w) {
    w.cover_wait = WindowImpl::CoverWait::Off;
    gtk_widget_hide(w.cover);
}

// The engine asks for the view to be drawn when a frame arrives; the view's own GDK window is
// invalidated for nothing else while the window's size stays (a redraw of the whole window
// invalidates the toplevel's window).
void on_view_invalidated(GdkWindow* gdk, cairo_region_t*) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(gdk, &widget);
    WindowImpl* w = widget ? window_of_view(GTK_WIDGET(widget)) : nullptr;
    if (!w || w->cover_wait == WindowImpl::CoverWait::Off ||
        w->cover_wait == WindowImpl::CoverWait::FirstAnimationFrame)
        return;
    w->view_frame_seen = true;
    // Taken away before the redraw that puts the new frame in the view: that redraw shows it.
    if (w->cover_wait == WindowImpl::CoverWait::ViewFrame) uncover(*w);
}

void on_view_realized(GtkWidget* view, gpointer) {
    if (GdkWindow* gdk = gtk_widget_get_window(view))
        gdk_window_set_invalidate_handler(gdk, on_view_invalidated);
}

void watch_frames(WindowImpl& w, GtkWidget* view) {
    g_object_set_data(G_OBJECT(view), "varnex-covered-window", &w);
    g_signal_connect(view, "realize", G_CALLBACK(on_view_realized), nullptr);
    if (gtk_widget_get_realized(view)) on_view_realized(view, nullptr);
}

// The web view below the cover, and the cover, in the window's place of the web view.
GtkWidget* with_cover(WindowImpl& w, GtkWidget* view) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    watch_frames(w, view);
    w.cover = gtk_drawing_area_new();
    g_signal_connect(w.cover, "draw", G_CALLBACK(paint_cover), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w.cover);
    // Input goes to the page: a drag begun while the cover is still on counts.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), w.cover, TRUE);
    gtk_widget_show(overlay);
    return overlay;
}

// Puts the cover on before the window is shown; true when it did (a window already shown
// keeps what it shows).
bool cover_for_show(WindowImpl& w) {
    if (!w.cover || gtk_widget_get_visible(w.window)) return false;
    gtk_widget_show(w.cover);
    ++w.cover_round;
    w.cover_wait = WindowImpl::CoverWait::FirstAnimationFrame;
    w.view_frame_seen = false;
    return true;
}

constexpr const char* kAnimationFrame =
    "return new Promise((done) => requestAnimationFrame(() => done(true)));";

struct CoverRound {
    std::weak_ptr<WindowImpl> window;
    std::uint64_t round = 0;
};

void await_animation_frame(const std::shared_ptr<WindowImpl>& w);

void on_animation_frame(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CoverRound> round(static_cast<CoverRound*>(data));
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    auto w = round->window.lock();
    if (!w || w->destroyed || !w->cover || w->cover_round != round->round ||
        w->cover_wait == WindowImpl::CoverWait::Off) {
        if (error) g_error_free(error);
        return;
    }
    if (error) {
        // A page that cannot draw has nothing newer to show than the cover.
        spdlog::warn("window '{}' stays covered: its page did not draw: {}", w->label, error->message);
        g_error_free(error);
        w->cover_wait = WindowImpl::CoverWait::Off;
        return;
    }
    if (w->cover_wait == WindowImpl::CoverWait::FirstAnimationFrame) {
        w->cover_wait = WindowImpl::CoverWait::SecondAnimationFrame;
        w->view_frame_seen = false;
        await_animation_frame(w);
    } else if (w->view_frame_seen) {
        uncover(*w);
    } else {
        w->cover_wait = WindowImpl::CoverWait::ViewFrame;
    }
}

void await_animation_frame(const std::shared_ptr<WindowImpl>& w) {
    if (!w->webview || !w->webview->view) return;
    webkit_web_view_call_async_javascript_function(w->webview->view, kAnimationFrame, -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_animation_frame,
                                                   new CoverRound{w, w->cover_round});
}

}  // namespace

// ---- Window ----

#define WINDOW_OR_FAIL()                                      \
    if (!impl_ || impl_->destroyed || !impl_->window) {       \
        return gone(impl_ ? impl_->label : std::string("?")); \
    }

const std::string& Window::label() const {
    static const std::string none;
    return impl_ ? impl_->label : none;
}

std::expected<void, Error> Window::show() {
    WINDOW_OR_FAIL();
    const bool covered = cover_for_show(*impl_);
    gtk_widget_show(impl_->window);
    // GDK only queues the map request on its own connection. Requests about this window sent on
    // other connections right after (placement, stacking, activation through the window manager)
    // must reach the server after it, or the window manager sees them for a window it does not
    // manage yet and drops them.
    if (GdkWindow* gdk = gtk_widget_get_window(impl_->window)) gdk_display_sync(gdk_window_get_display(gdk));
    if (covered) await_animation_frame(impl_);
    return {};
}

std::expected<void, Error> Window::hide() {
    WINDOW_OR_FAIL();
    if (GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        gdk && GDK_IS_X11_WINDOW(gdk) && gtk_widget_get_mapped(impl_->window))
        platform::own_window_unmapping(gdk_x11_window_get_xid(gdk));
    gtk_widget_hide(impl_->window);
    release_upload_memory_soon();
    return {};
}

std::expected<void, Error> Window::unminimize() {
    WINDOW_OR_FAIL();
    gtk_window_deiconify(gtk(*impl_));
    return {};
}

std::expected<void, Error> Window::set_focus() {
    WINDOW_OR_FAIL();
    gtk_window_present(gtk(*impl_));
    if (impl_->webview && impl_->webview->view) gtk_widget_grab_focus(GTK_WIDGET(impl_->webview->view));
    return {};
}

std::expected<bool, Error> Window::is_visible() const {
    WINDOW_OR_FAIL();
    return static_cast<bool>(gtk_widget_get_visible(impl_->window));
}

// X takes a window's input where both its bounding and its input shape have it.
static void apply_shapes(WindowImpl& w) {
    cairo_region_t* region = nullptr;
    if (w.shape) {
        // The page measures its outline in its own pixels, which the text scale enlarges.
        const double s = detail::text_scale();
        const WindowShape scaled{w.shape->x * s, w.shape->y * s, w.shape->width * s, w.shape->height * s,
                                 w.shape->radius * s};
        region = cairo_region_create();
        for (const auto& r : detail::shape_rects(scaled)) {
            const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
            cairo_region_union_rectangle(region, &rect);
        }
    }
    // Under a compositing manager the transparent window already shows the desktop around the
    // shape, and a bounding shape, one bit a pixel, would cut the smooth edges of its corners.
    const bool see_through = w.rgba && detail::screen_shows_transparency();
    if (!see_through) set_bounding_shape(w.window, region);
    if (w.ignore_cursor_events) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(w.window, empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(w.window, region);
    }
    if (region) cairo_region_destroy(region);
}

std::expected<void, Error> Window::set_ignore_cursor_events(bool ignore) {
    WINDOW_OR_FAIL();
    impl_->ignore_cursor_events = ignore;
    apply_shapes(*impl_);
    return {};
}

std::expected<void, Error> Window::set_shape(std::optional<WindowShape> shape) {
    WINDOW_OR_FAIL();
    if (shape) {
        auto checked = detail::checked_shape(*shape);
        if (!checked) return std::unexpected(Error(checked.error()));
    }
    impl_->shape = shape;
    apply_shapes(*impl_);
    return {};
}

std::expected<void, Error> Window::set_focusable(bool focusable) {
    WINDOW_OR_FAIL();
    gtk_window_set_accept_focus(gtk(*impl_), focusable);
    impl_->focusable = focusable;
    return {};
}

std::expected<void, Error> Window::set_content_protected(bool protect) {
    WINDOW_OR_FAIL();
    impl_->content_protected = protect;
    return {};
}

bool Window::content_protected() const {
    return impl_ && impl_->content_protected;
}

std::expected<void, Error> Window::set_always_on_top(bool on_top) {
    WINDOW_OR_FAIL();
    gtk_window_set_keep_above(gtk(*impl_), on_top);
    return {};
}

std::expected<void, Error> Window::set_title(const std::string& title) {
    WINDOW_OR_FAIL();
    gtk_window_set_title(gtk(*impl_), title.c_str());
    return {};
}

std::expected<PhysicalPosition, Error> Window::inner_position() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk) return std::unexpected(Error("window is not realized"));
    int x = 0, y = 0, scale = gdk_window_get_scale_factor(gdk);
    gdk_window_get_origin(gdk, &x, &y);
    return PhysicalPosition{x * scale, y * scale};
}

std::expected<PhysicalPosition, Error> Window::outer_position() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk) return std::unexpected(Error("window is not realized"));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int scale = gdk_window_get_scale_factor(gdk);
    return PhysicalPosition{frame.x * scale, frame.y * scale};
}

std::expected<PhysicalSize, Error> Window::inner_size() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    int scale = gtk_widget_get_scale_factor(impl_->window);
    int w = 0, h = 0;
    if (gdk && gtk_widget_get_mapped(impl_->window)) {
        w = gdk_window_get_width(gdk);
        h = gdk_window_get_height(gdk);
    } else {
        gtk_window_get_size(gtk(*impl_), &w, &h);
    }
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}

std::expected<PhysicalSize, Error> Window::outer_size() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk || !gtk_widget_get_mapped(impl_->window)) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int scale = gdk_window_get_scale_factor(gdk);
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                        static_cast<std::uint32_t>(frame.height * scale)};
}

std::expected<void, Error> Window::set_position(PhysicalPosition position) {
    WINDOW_OR_FAIL();
    int scale = gtk_widget_get_scale_factor(impl_->window);
    gtk_window_move(gtk(*impl_), position.x / scale, position.y / scale);
    return {};
}

std::expected<void, Error> Window::set_size(PhysicalSize size) {
    WINDOW_OR_FAIL();
    int scale = gtk_widget_get_scale_factor(impl_->window);
    gtk_window_resize(gtk(*impl_), std::max<int>(1, size.width / scale),
                      std::max<int>(1, size.height / scale));
    return {};
}

std::expected<double, Error> Window::scale_factor() const {
    WINDOW_OR_FAIL();
    return gtk_widget_get_scale_factor(impl_->window) * detail::text_scale();
}

std::expected<bool, Error> Window::is_maximized() const {
    WINDOW_OR_FAIL();
    return static_cast<bool>(gtk_window_is_maximized(gtk(*impl_)));
}

std::expected<bool, Error> Window::is_fullscreen() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<bool, Error> Window::is_decorated() const {
    WINDOW_OR_FAIL();
    return static_cast<bool>(gtk_window_get_decorated(gtk(*impl_)));
}

std::expected<void, Error> Window::set_maximized(bool maximized) {
    WINDOW_OR_FAIL();
    if (maximized)
        gtk_window_maximize(gtk(*impl_));
    else
        gtk_window_unmaximize(gtk(*impl_));
    return {};
}

std::expected<void, Error> Window::set_fullscreen(bool fullscreen) {
    WINDOW_OR_FAIL();
    if (fullscreen)
        gtk_window_fullscreen(gtk(*impl_));
    else
        gtk_window_unfullscreen(gtk(*impl_));
    return {};
}

std::expected<void, Error> Window::set_decorations(bool decorations) {
    WINDOW_OR_FAIL();
    gtk_window_set_decorated(gtk(*impl_), decorations);
    return {};
}

std::expected<std::optional<Monitor>, Error> Window::current_monitor() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk) return std::optional<Monitor>{};
    auto all = screen_monitors();
    if (!all) return std::unexpected(all.error());
    if (all->empty()) return std::optional<Monitor>{};
    // The monitor that shows most of the window; the first one when it lies on none.
    const int scale = gdk_scale();
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_geometry(gdk, nullptr, nullptr, &width, &height);
    gdk_window_get_origin(gdk, &x, &y);
    const long left = long{x} * scale, top = long{y} * scale;
    const long right = left + long{width} * scale, bottom = top + long{height} * scale;
    const Monitor* best = &all->front();
    long best_area = 0;
    for (const Monitor& m : *all) {
        const long w =
            std::min(right, long{m.position.x} + m.size.width) - std::max(left, long{m.position.x});
        const long h =
            std::min(bottom, long{m.position.y} + m.size.height) - std::max(top, long{m.position.y});
        if (w > 0 && h > 0 && w * h > best_area) {
            best_area = w * h;
            best = &m;
        }
    }
    return std::optional<Monitor>(*best);
}

std::expected<std::uint64_t, Error> Window::native_handle() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::unexpected(Error("the window has no X11 window"));
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

#undef WINDOW_OR_FAIL

void detail::watch_view_frames(WindowImpl& window, GtkWidget* view) {
    watch_frames(window, view);
}

// ---- App: windows and screen ----

// A reparenting window manager makes a new frame at every map and gives it the client's input
// shape only when told of a change: sent again once the window is managed, the shapes reach the
// frame, and a click-through window no longer has its clicks taken by its frame.
static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    if (w->shape || w->ignore_cursor_events) apply_shapes(*w);
    return FALSE;
}

// A compositing manager that started or stopped: the transparent window turns as it would have
// been made now.
static void on_composited_changed(GdkScreen*, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    const bool see_through = detail::screen_shows_transparency();
    if (w->destroyed || !w->window || !w->rgba || gtk_widget_get_app_paintable(w->window) == see_through)
        return;
    follow_compositing(*w);
    if (see_through) set_bounding_shape(w->window, nullptr);
    apply_shapes(*w);
    gtk_widget_queue_draw(w->window);
    spdlog::info("window '{}' {}", w->label,
                 see_through ? "shows the desktop through: a compositing manager started"
                             : "is opaque: the compositing manager stopped");
}

std::expected<Window, Error> App::create_window(const WindowOptions& options) {
    if (!is_main_thread()) return std::unexpected(Error("windows can only be created on the main thread"));
    AppImpl& app = *impl_;
    if (options.label.empty()) return std::unexpected(Error("a window needs a label"));
    if (app.find_window(options.label))
        return std::unexpected(Error(fmt::format("a window with label `{}` already exists", options.label)));

    auto w = std::make_shared<WindowImpl>();
    w->app = impl_;
    w->label = options.label;
    w->options = options;
    w->closable = options.closable;
    w->content_protected = options.content_protected;
    w->focusable = options.focusable;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, options.title.c_str());
    // The sizes are the pages' pixels: a larger text scale makes the page and so its window larger.
    gtk_window_set_default_size(gw, text_scaled(options.inner_size.width),
                                text_scaled(options.inner_size.height));
    // The program itself places and sizes windows that the user may not resize (the selection
    // window covers a monitor): GTK's fixed-size hints would make the window manager refuse that,
    // so the user-facing resize is only taken away from the window manager's functions.
    gtk_window_set_resizable(gw, TRUE);
    gtk_window_set_decorated(gw, options.decorations);
    gtk_window_set_skip_taskbar_hint(gw, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, options.skip_taskbar);
    gtk_window_set_keep_above(gw, options.always_on_top);
    gtk_window_set_accept_focus(gw, options.focusable);
    gtk_window_set_focus_on_map(gw, options.focused && options.focusable);
    if (options.min_inner_size || options.max_inner_size) {
        GdkGeometry hints{};
        int mask = 0;
        if (options.min_inner_size) {
            hints.min_width = text_scaled(options.min_inner_size->width);
            hints.min_height = text_scaled(options.min_inner_size->height);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (options.max_inner_size) {
            hints.max_width = text_scaled(options.max_inner_size->width);
            hints.max_height = text_scaled(options.max_inner_size->height);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (options.position) {
        gtk_window_move(gw, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
    } else if (options.center) {
        gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    }
    if (options.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, visual);
            w->rgba = true;
        }
        follow_compositing(*w);
        g_signal_connect(gtk_widget_get_screen(window), "composited-changed",
                         G_CALLBACK(on_composited_changed), w.get());
    } else {
        paint_page_background(window, true);
    }

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), w.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), w.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), w.get());

    GtkWidget* view = detail::create_webview(app, *w, options);
    gtk_container_add(GTK_CONTAINER(window), options.cover_until_painted ? with_cover(*w, view) : view);
    gtk_widget_show(view);

    {
        std::lock_guard lock(app.windows_mutex);
        app.windows.emplace(w->label, w);
    }
    gtk_widget_realize(window);
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_set_functions(gdk, functions_for(*w));
    if (options.maximized) gtk_window_maximize(gw);
    if (options.fullscreen) gtk_window_fullscreen(gw);

    Window handle(w);
    for (auto& facility : app.facilities) {
        try {
            facility->on_window_created(*this, handle);
        } catch (const std::exception& e) {
            spdlog::error("facility {} failed on the new window '{}': {}", facility->name(), w->label,
                          e.what());
        }
    }
    if (options.visible) {
        const bool covered = cover_for_show(*w);
        if (options.focused && options.focusable)
            gtk_window_present(gw);
        else
            gtk_widget_show(window);
        if (covered) await_animation_frame(w);
    }
    return handle;
}

std::expected<PhysicalPosition, Error> App::cursor_position() const {
    auto position = screen().cursor_position();
    if (!position) return std::unexpected(Error(position.error()));
    return PhysicalPosition{static_cast<std::int32_t>(position->x), static_cast<std::int32_t>(position->y)};
}

std::expected<std::vector<Monitor>, Error> App::monitors() const {
    return screen_monitors();
}

std::expected<std::optional<Monitor>, Error> App::monitor_from_point(double x, double y) const {
    auto all = monitors();
    if (!all) return std::unexpected(all.error());
    for (const auto& m : *all) {
        if (x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<double>(m.size.width) &&
            y < m.position.y + static_cast<double>(m.size.height))
            return std::optional<Monitor>(m);
    }
    return std::optional<Monitor>{};
}

}  // namespace shell
