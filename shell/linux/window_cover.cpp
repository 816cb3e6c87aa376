// The cover of a window shown again.
//
// A web view that is hidden stops drawing and keeps its last frame; shown again it draws that
// frame at once, and the page as it is now only once the engine sends a new one, which on a busy
// machine takes hundreds of milliseconds. A window that must never show its earlier content (the
// selection window's last screenshot) is shown with its background over the page. The cover goes
// once the engine has handed the view a frame drawn after the show: the page runs an animation
// frame before each frame it draws, so a frame that reaches the view after the second animation
// frame since the show, or between the first and the second, has the page as it was at the show.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include <spdlog/spdlog.h>

#include "shell/linux/toolkit.hpp"
#include "shell/linux/window_parts.hpp"

namespace shell::detail {

namespace {

gboolean paint_cover(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, page_background.red / 255.0, page_background.green / 255.0,
                         page_background.blue / 255.0);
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

bool cover_for_show(WindowImpl& w) {
    if (!w.cover || gtk_widget_get_visible(w.window)) return false;
    gtk_widget_show(w.cover);
    ++w.cover_round;
    w.cover_wait = WindowImpl::CoverWait::FirstAnimationFrame;
    w.view_frame_seen = false;
    return true;
}

void uncover_when_drawn(const std::shared_ptr<WindowImpl>& window) {
    await_animation_frame(window);
}

void watch_view_frames(WindowImpl& window, GtkWidget* view) {
    watch_frames(window, view);
}

}  // namespace shell::detail
