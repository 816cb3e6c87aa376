// The window calls of the shell on GTK and X11: show and hide, focus, shapes and click-through,
// placement and size, state and the monitor a window is on.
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

#include "platform/window_ops.hpp"
#include "shell/linux/toolkit.hpp"
#include "shell/linux/unmanaged_window.hpp"
#include "shell/linux/window_parts.hpp"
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

}  // namespace

namespace detail {

// The bounding shape goes to X directly: the engine's frames no longer reach a window that GDK
// itself has given a shape.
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

// X takes a window's input where both its bounding and its input shape have it, so the input
// shape of a click-through window is empty.
void apply_shapes(WindowImpl& w) {
    if (w.shape_holds > 0) {
        w.shapes_pending = true;
        return;
    }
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

}  // namespace detail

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
    const bool covered = detail::cover_for_show(*impl_);
    if (impl_->options.unmanaged) detail::before_showing_unmanaged(impl_->window);
    gtk_widget_show(impl_->window);
    // GDK only queues the map request on its own connection. Requests about this window sent on
    // other connections right after (placement, stacking, activation through the window manager)
    // must reach the server after it, or the window manager sees them for a window it does not
    // manage yet and drops them.
    if (GdkWindow* gdk = gtk_widget_get_window(impl_->window)) gdk_display_sync(gdk_window_get_display(gdk));
    if (impl_->options.unmanaged)
        detail::after_showing_unmanaged(impl_->window, impl_->options.takes_keyboard);
    if (covered) detail::uncover_when_drawn(impl_);
    return {};
}

std::expected<void, Error> Window::hide() {
    WINDOW_OR_FAIL();
    if (GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        gdk && GDK_IS_X11_WINDOW(gdk) && gtk_widget_get_mapped(impl_->window))
        platform::own_window_unmapping(gdk_x11_window_get_xid(gdk));
    if (impl_->options.unmanaged) detail::before_hiding_unmanaged(impl_->window);
    gtk_widget_hide(impl_->window);
    detail::drop_cover_picture(*impl_);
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

std::expected<void, Error> Window::set_ignore_cursor_events(bool ignore) {
    WINDOW_OR_FAIL();
    impl_->ignore_cursor_events = ignore;
    detail::apply_shapes(*impl_);
    return {};
}

std::expected<void, Error> Window::set_shape(std::optional<WindowShape> shape) {
    WINDOW_OR_FAIL();
    if (shape) {
        auto checked = detail::checked_shape(*shape);
        if (!checked) return std::unexpected(Error(checked.error()));
    }
    impl_->shape = shape;
    detail::apply_shapes(*impl_);
    return {};
}

std::expected<void, Error> Window::set_cover_picture(const platform::RgbaImage& picture, double darken) {
    WINDOW_OR_FAIL();
    if (!detail::set_cover_picture(*impl_, picture, darken))
        return std::unexpected(
            Error(impl_->cover ? fmt::format("picture of {}x{} not paintable", picture.width, picture.height)
                               : std::string("window has no cover")));
    return {};
}

std::expected<void, Error> Window::hold_shapes() {
    WINDOW_OR_FAIL();
    ++impl_->shape_holds;
    // Windows are realized when they are made, so every hold freezes and every release thaws.
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk) return {};
    // Under a compositing manager a frame drawn while the grab keeps the window out of its image
    // would put the window back into the picture that the manager shows.
    gdk_window_freeze_updates(gdk);
    // GDK sends its requests when its loop next flushes: those made before the hold reach the
    // server now, before whatever the holder does on a connection of its own.
    gdk_display_sync(gdk_window_get_display(gdk));
    return {};
}

std::expected<void, Error> Window::release_shapes() {
    WINDOW_OR_FAIL();
    if (impl_->shape_holds == 0) return {};
    if (GdkWindow* gdk = gtk_widget_get_window(impl_->window)) {
        // Under a compositing manager the grab has cleared the window's picture: all of it is drawn
        // anew.
        gdk_window_invalidate_rect(gdk, nullptr, TRUE);
        gdk_window_thaw_updates(gdk);
    }
    if (--impl_->shape_holds == 0 && impl_->shapes_pending) {
        impl_->shapes_pending = false;
        detail::apply_shapes(*impl_);
    }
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
    auto all = detail::screen_monitors();
    if (!all) return std::unexpected(all.error());
    if (all->empty()) return std::optional<Monitor>{};
    // The monitor that shows most of the window; the first one when it lies on none.
    const int scale = detail::gdk_scale();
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

}  // namespace shell
