// The cover of a window shown again.
//
// A web view that is hidden stops drawing and keeps its last frame; shown again it draws that
// frame at once, and the page as it is now only once the engine sends a new one, which on a busy
// machine takes hundreds of milliseconds. A window that must never show its earlier content (the
// selection window's last screenshot) is shown with its background over the page. The cover goes
// once the engine has handed the view a frame drawn after the show: the page runs an animation
// frame before each frame it draws, so a frame that reaches the view after the second animation
// frame since the show, or between the first and the second, has the page as it was at the show.
//
// The cover may show a picture in place of the background: the selection window's own screenshot,
// darkened as its page shows it, so that the user sees the frozen screen from the window's first
// frame rather than a dark window while the page draws. The picture lies below the page as well,
// which is transparent meanwhile, until the window is hidden: the engine's first frames of a page
// that was never shown are empty, and they would show the dark background once the cover has gone.
// Such a cover goes only with a frame after the second animation frame (or a little later without
// one): it shows what the page is about to show, and waiting costs nothing to see.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <spdlog/spdlog.h>

#include "shell/linux/toolkit.hpp"
#include "shell/linux/window_parts.hpp"

namespace shell::detail {

struct CoverPicture {
    std::shared_ptr<cairo_surface_t> surface;  // darkened, in the picture's pixels
};

namespace {

// The picture over the whole widget, as the page stretches the screenshot over its whole area.
void paint_picture(GtkWidget* widget, cairo_t* cr, cairo_surface_t* picture) {
    cairo_save(cr);
    cairo_scale(
        cr,
        static_cast<double>(gtk_widget_get_allocated_width(widget)) / cairo_image_surface_get_width(picture),
        static_cast<double>(gtk_widget_get_allocated_height(widget)) /
            cairo_image_surface_get_height(picture));
    cairo_set_source_surface(cr, picture, 0, 0);
    // Shown only until the page draws the same: quick rather than fine where it is scaled.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

gboolean paint_cover(GtkWidget* cover, cairo_t* cr, gpointer data) {
    const auto* w = static_cast<const WindowImpl*>(data);
    if (w->cover_picture) {
        paint_picture(cover, cr, w->cover_picture->surface.get());
    } else {
        cairo_set_source_rgb(cr, page_background.red / 255.0, page_background.green / 255.0,
                             page_background.blue / 255.0);
        cairo_paint(cr);
    }
    return TRUE;
}

// Below the page, before the overlay draws its children.
gboolean paint_below_page(GtkWidget* overlay, cairo_t* cr, gpointer data) {
    const auto* w = static_cast<const WindowImpl*>(data);
    // While the cover is on, it paints the picture over everything.
    if (w->cover_picture && !gtk_widget_get_visible(w->cover))
        paint_picture(overlay, cr, w->cover_picture->surface.get());
    return FALSE;
}

// The picture as cairo paints it (0x00RRGGBB words), darkened once here rather than at every
// draw.
std::shared_ptr<CoverPicture> cover_picture(const platform::RgbaImage& image, double darken) {
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    if (width <= 0 || height <= 0 || image.pixels.size() < std::size_t{image.width} * image.height * 4)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Two channels at a time: red and blue in one multiply, green in another.
    const auto keep = static_cast<std::uint32_t>(std::lround(std::clamp(1.0 - darken, 0.0, 1.0) * 256));
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = image.pixels.data() + std::size_t(y) * width * 4;
        auto* out = reinterpret_cast<std::uint32_t*>(rows + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x, in += 4) {
            const std::uint32_t red_blue = (std::uint32_t{in[0]} << 16) | in[2];
            const std::uint32_t green = std::uint32_t{in[1]} << 8;
            out[x] = ((red_blue * keep >> 8) & 0xff00ffu) | ((green * keep >> 8) & 0xff00u);
        }
    }
    cairo_surface_mark_dirty(surface);
    auto picture = std::make_shared<CoverPicture>();
    picture->surface = std::shared_ptr<cairo_surface_t>(surface, cairo_surface_destroy);
    return picture;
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

// Answers with the size that the page lays out at, in CSS pixels (width · 65536 + height).
constexpr const char* kAnimationFrame =
    "return new Promise((done) => requestAnimationFrame(() => done(innerWidth * 65536 + innerHeight)));";

struct CoverRound {
    std::weak_ptr<WindowImpl> window;
    std::uint64_t round = 0;
    int size_waits = 0;  // animation frames waited for since the page lay out at another size
};

// A window opened at a new size has its page laid out at the old one for a while, and the page
// then draws at that size; the second animation frame is awaited again, at most this often.
constexpr int kMaxSizeWaits = 20;

void await_animation_frame(const std::shared_ptr<WindowImpl>& w, int size_waits = 0);

// The page lay out at the view's size: `laid_out` is the animation frame's answer.
bool laid_out_at_view_size(WebKitWebView* view, double laid_out) {
    const double zoom = webkit_web_view_get_zoom_level(view);
    if (!(laid_out > 0) || !(zoom > 0)) return true;  // nothing to compare: not held up by it
    const auto size = static_cast<std::int64_t>(laid_out);
    const double width = static_cast<double>(size / 65536), height = static_cast<double>(size % 65536);
    const double want_width = gtk_widget_get_allocated_width(GTK_WIDGET(view)) / zoom;
    const double want_height = gtk_widget_get_allocated_height(GTK_WIDGET(view)) / zoom;
    return std::abs(width - want_width) <= 1.5 && std::abs(height - want_height) <= 1.5;
}

// How long a cover with a picture waits for a frame after the second animation frame.
constexpr guint kFrameWaitMs = 300;

void delete_round(gpointer round) {
    delete static_cast<CoverRound*>(round);
}

gboolean give_up_frame_wait(gpointer data) {
    const auto* round = static_cast<const CoverRound*>(data);
    auto w = round->window.lock();
    if (w && !w->destroyed && w->cover && w->cover_round == round->round &&
        w->cover_wait == WindowImpl::CoverWait::ViewFrame)
        uncover(*w);
    return G_SOURCE_REMOVE;
}

void on_animation_frame(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CoverRound> round(static_cast<CoverRound*>(data));
    GError* error = nullptr;
    double laid_out = 0;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        if (jsc_value_is_number(value)) laid_out = jsc_value_to_double(value);
        g_object_unref(value);
    }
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
    } else if (round->size_waits < kMaxSizeWaits && !laid_out_at_view_size(WEBKIT_WEB_VIEW(view), laid_out)) {
        w->view_frame_seen = false;
        await_animation_frame(w, round->size_waits + 1);
    } else if (w->view_frame_seen && !w->cover_picture) {
        uncover(*w);
    } else {
        // A cover with the picture shows what the page is about to show, so it may wait for the
        // surer sign: a frame after the second animation frame. The view may present a frame from
        // before the show again meanwhile. The page draws one soon after; one that does not (it
        // has nothing to change) has drawn its state already.
        w->cover_wait = WindowImpl::CoverWait::ViewFrame;
        if (w->cover_picture)
            g_timeout_add_full(G_PRIORITY_DEFAULT, kFrameWaitMs, give_up_frame_wait,
                               new CoverRound{w, w->cover_round}, delete_round);
    }
}

void await_animation_frame(const std::shared_ptr<WindowImpl>& w, int size_waits) {
    if (!w->webview || !w->webview->view) return;
    webkit_web_view_call_async_javascript_function(w->webview->view, kAnimationFrame, -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_animation_frame,
                                                   new CoverRound{w, w->cover_round, size_waits});
}

}  // namespace

GtkWidget* with_cover(WindowImpl& w, GtkWidget* view) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    watch_frames(w, view);
    g_signal_connect(overlay, "draw", G_CALLBACK(paint_below_page), &w);
    w.cover = gtk_drawing_area_new();
    g_signal_connect(w.cover, "draw", G_CALLBACK(paint_cover), &w);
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

bool set_cover_picture(WindowImpl& w, const platform::RgbaImage& picture, double darken) {
    if (!w.cover) return false;
    w.cover_picture = cover_picture(picture, darken);
    if (!w.cover_picture) return false;
    if (w.webview && w.webview->view) paint_view_background(w.webview->view, true);
    if (gtk_widget_get_visible(w.window)) {
        // A window that is shown already shows it too.
        gtk_widget_queue_draw(w.window);
    } else {
        // The toolkit would open the window at the size it last had and draw its first frames
        // at that size, whatever size the window is given meanwhile on the screen.
        const int scale = gdk_scale();
        gtk_window_resize(GTK_WINDOW(w.window), std::max(1, static_cast<int>(picture.width) / scale),
                          std::max(1, static_cast<int>(picture.height) / scale));
    }
    return true;
}

void drop_cover_picture(WindowImpl& w) {
    if (!w.cover_picture) return;
    w.cover_picture.reset();
    if (w.webview && w.webview->view) paint_view_background(w.webview->view, false);
}

void watch_view_frames(WindowImpl& window, GtkWidget* view) {
    watch_frames(window, view);
}

}  // namespace shell::detail
