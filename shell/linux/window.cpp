#include "shell/window.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include <spdlog/spdlog.h>

#include "shell/app_impl.hpp"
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

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    w->destroyed = true;
    if (w->webview) w->webview->closed = true;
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

Monitor monitor_info(GdkMonitor* monitor) {
    Monitor m;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    m.position = {geometry.x * scale, geometry.y * scale};
    m.size = {static_cast<std::uint32_t>(geometry.width * scale),
              static_cast<std::uint32_t>(geometry.height * scale)};
    m.work_area_position = {work.x * scale, work.y * scale};
    m.work_area_size = {static_cast<std::uint32_t>(work.width * scale),
                        static_cast<std::uint32_t>(work.height * scale)};
    m.scale_factor = scale;
    return m;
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
    gtk_widget_show(impl_->window);
    return {};
}

std::expected<void, Error> Window::hide() {
    WINDOW_OR_FAIL();
    gtk_widget_hide(impl_->window);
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
        region = cairo_region_create();
        for (const auto& r : detail::shape_rects(*w.shape)) {
            const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
            cairo_region_union_rectangle(region, &rect);
        }
    }
    // Under a compositing manager the transparent window already shows the desktop around the
    // shape, and a bounding shape, one bit a pixel, would cut the smooth edges of its corners.
    const bool see_through = w.rgba && detail::screen_shows_transparency();
    gtk_widget_shape_combine_region(w.window, see_through ? nullptr : region);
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
    return static_cast<double>(gtk_widget_get_scale_factor(impl_->window));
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
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitor_info(monitor));
}

std::expected<std::uint64_t, Error> Window::native_handle() const {
    WINDOW_OR_FAIL();
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::unexpected(Error("the window has no X11 window"));
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

#undef WINDOW_OR_FAIL

// ---- App: windows and screen ----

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
    gtk_window_set_default_size(gw, static_cast<int>(std::lround(options.inner_size.width)),
                                static_cast<int>(std::lround(options.inner_size.height)));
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
            hints.min_width = static_cast<int>(options.min_inner_size->width);
            hints.min_height = static_cast<int>(options.min_inner_size->height);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (options.max_inner_size) {
            hints.max_width = static_cast<int>(options.max_inner_size->width);
            hints.max_height = static_cast<int>(options.max_inner_size->height);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (options.position) {
        gtk_window_move(gw, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
    } else if (options.center) {
        gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    }
    if (options.transparent && detail::screen_shows_transparency()) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window, visual);
            w->rgba = true;
        }
        gtk_widget_set_app_paintable(window, TRUE);
    }

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), w.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), w.get());

    GtkWidget* view = detail::create_webview(app, *w, options);
    gtk_container_add(GTK_CONTAINER(window), view);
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
        if (options.focused && options.focusable)
            gtk_window_present(gw);
        else
            gtk_widget_show(window);
    }
    return handle;
}

std::expected<PhysicalPosition, Error> App::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(Error("no display"));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::unexpected(Error("no pointer device"));
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    int scale = 1;
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y))
        scale = gdk_monitor_get_scale_factor(monitor);
    return PhysicalPosition{x * scale, y * scale};
}

namespace {

// The desktop's work area (_NET_WORKAREA of the current desktop), in physical pixels, if the window
// manager publishes one.
std::optional<GdkRectangle> net_workarea(Display* xdisplay) {
    ::Window root = DefaultRootWindow(xdisplay);
    Atom workarea = XInternAtom(xdisplay, "_NET_WORKAREA", True);
    if (workarea == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(xdisplay, root, workarea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<GdkRectangle> area;
    if (format == 32 && count >= 4) {
        auto* values = reinterpret_cast<long*>(data);
        area = GdkRectangle{static_cast<int>(values[0]), static_cast<int>(values[1]),
                            static_cast<int>(values[2]), static_cast<int>(values[3])};
    }
    XFree(data);
    return area;
}

// GDK only lists RandR monitors that drive an output; a monitor defined without one (as on a virtual
// screen split into heads) is left out. The X server's own monitor list has them all, in physical pixels.
std::optional<std::vector<Monitor>> randr_monitors(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(xdisplay, &event_base, &error_base) ||
        !XRRQueryVersion(xdisplay, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return std::nullopt;
    }
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &count);
    if (!infos || count <= 0) {
        if (infos) XRRFreeMonitors(infos);
        return std::nullopt;
    }
    int scale = 1;
    if (GdkMonitor* first = gdk_display_get_monitor(display, 0)) scale = gdk_monitor_get_scale_factor(first);
    auto workarea = net_workarea(xdisplay);
    std::vector<Monitor> out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        Monitor m;
        if (char* name = XGetAtomName(xdisplay, info.name)) {
            m.name = name;
            XFree(name);
        }
        m.position = {info.x, info.y};
        m.size = {static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height)};
        GdkRectangle monitor_rect{info.x, info.y, info.width, info.height}, work = monitor_rect;
        if (workarea && !gdk_rectangle_intersect(&monitor_rect, &*workarea, &work)) work = monitor_rect;
        m.work_area_position = {work.x, work.y};
        m.work_area_size = {static_cast<std::uint32_t>(work.width), static_cast<std::uint32_t>(work.height)};
        m.scale_factor = scale;
        out.push_back(std::move(m));
    }
    XRRFreeMonitors(infos);
    return out;
}

}  // namespace

std::expected<std::vector<Monitor>, Error> App::monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(Error("no display"));
    if (auto listed = randr_monitors(display)) return std::move(*listed);
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(monitor));
    return out;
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
