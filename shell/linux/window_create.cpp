// Making a window: its options, its signals, its web view (with a cover where it asks for one)
// and its turn when a compositing manager starts or stops.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "shell/linux/toolkit.hpp"
#include "shell/linux/unmanaged_window.hpp"
#include "shell/linux/window_parts.hpp"

namespace shell {

using detail::AppImpl;
using detail::WindowImpl;

namespace {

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
    if (w.webview && w.webview->view) {
        if (see_through) detail::composite_view(webkit_web_view_get_settings(w.webview->view), true);
        // A picture below the page shows through it (window_cover.cpp).
        detail::paint_view_background(w.webview->view, see_through || w.cover_picture);
    }
}

// A size given in the pages' pixels, in the toolkit's pixels.
int text_scaled(double size) {
    return static_cast<int>(std::lround(size * detail::text_scale()));
}

// A reparenting window manager makes a new frame at every map and gives it the client's input
// shape only when told of a change: sent again once the window is managed, the shapes reach the
// frame, and a click-through window no longer has its clicks taken by its frame.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    if (w->shape || w->ignore_cursor_events) detail::apply_shapes(*w);
    return FALSE;
}

// A compositing manager that started or stopped: the transparent window turns as it would have
// been made now.
void on_composited_changed(GdkScreen*, gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    const bool see_through = detail::screen_shows_transparency();
    if (w->destroyed || !w->window || !w->rgba || gtk_widget_get_app_paintable(w->window) == see_through)
        return;
    follow_compositing(*w);
    if (see_through) detail::set_bounding_shape(w->window, nullptr);
    detail::apply_shapes(*w);
    gtk_widget_queue_draw(w->window);
    spdlog::info("window '{}' {}", w->label,
                 see_through ? "shows the desktop through: a compositing manager started"
                             : "is opaque: the compositing manager stopped");
}

}  // namespace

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
    gtk_container_add(GTK_CONTAINER(window),
                      options.cover_until_painted ? detail::with_cover(*w, view) : view);
    gtk_widget_show(view);

    {
        std::lock_guard lock(app.windows_mutex);
        app.windows.emplace(w->label, w);
    }
    gtk_widget_realize(window);
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_set_functions(gdk, functions_for(*w));
    if (options.unmanaged) detail::keep_from_window_manager(window);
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
        const bool covered = detail::cover_for_show(*w);
        if (options.focused && options.focusable)
            gtk_window_present(gw);
        else
            gtk_widget_show(window);
        if (covered) detail::uncover_when_drawn(w);
    }
    return handle;
}

}  // namespace shell
