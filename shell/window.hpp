#pragma once
// Windows by label. A Window is a cheap handle; every call on it must run on the main thread
// (use App::run_on_main from other threads).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/rgba_image.hpp"
#include "platform/screen.hpp"
#include "shell/error.hpp"

namespace shell {

namespace detail {
struct WindowImpl;
}

// Physical pixels, and monitors as the screen reader in platform/ gives them.
using PhysicalPosition = platform::Position;
using PhysicalSize = platform::Size;
using Monitor = platform::Monitor;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

// A rounded rectangle in the window's own coordinates: logical pixels, which are the pages' CSS
// pixels.
struct WindowShape {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
};

struct WindowOptions {
    std::string label;
    std::string url = "index.html";  // path inside the embedded assets
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalSize> max_inner_size;
    std::optional<LogicalPosition> position;
    bool center = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool focused = true;  // focused when created (window and web view)
    bool focusable = true;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool maximized = false;
    bool fullscreen = false;
    // Each time the window is shown, its background covers the page until the page has drawn a
    // frame while shown: the web view would otherwise show the last frame it drew before it was
    // hidden, for as long as the page takes to draw again.
    bool cover_until_painted = false;
    // The window manager neither frames, places, stacks nor focuses the window (an
    // override-redirect window on X11): the program places it, and it comes up above every other
    // window, full-screen ones and panels included, each time it is shown. It has no task-bar or
    // window-switcher entry, and no window manager's layout (a tiling one's) takes it in. It gets
    // the keyboard only through the window operations' foreground (platform/window_ops.hpp), or:
    bool unmanaged = false;
    // While shown, an unmanaged window takes every key press from the other programs, as a
    // screen-capture tool's selection does, without the input focus moving to it; the program's
    // own global shortcuts still work, and its page sees no key.
    bool takes_keyboard = false;
};

class Window {
  public:
    Window() = default;
    explicit Window(std::shared_ptr<detail::WindowImpl> impl) : impl_(std::move(impl)) {}

    const std::string& label() const;
    explicit operator bool() const { return impl_ != nullptr; }

    [[nodiscard]] std::expected<void, Error> show();
    [[nodiscard]] std::expected<void, Error> hide();
    [[nodiscard]] std::expected<void, Error> unminimize();
    [[nodiscard]] std::expected<void, Error> set_focus();
    [[nodiscard]] std::expected<bool, Error> is_visible() const;
    [[nodiscard]] std::expected<void, Error> set_ignore_cursor_events(bool ignore);
    [[nodiscard]] std::expected<void, Error> set_focusable(bool focusable);
    // Cuts the window to the shape (nullopt: the whole window). Pointer input outside it passes to
    // the windows below. Without a compositing manager X also shows what lies below outside the
    // shape; with one, the window's own transparency does that and the window keeps its smooth
    // edges.
    [[nodiscard]] std::expected<void, Error> set_shape(std::optional<WindowShape> shape);
    // Until as many releases as holds, the window shows as it does now: it does not draw, and what
    // set_shape and set_ignore_cursor_events ask meanwhile takes effect at the last release. A
    // grab that keeps the window out of its image must not meet it changing halfway. The hold
    // reaches the X server before it returns; a release draws the whole window anew.
    [[nodiscard]] std::expected<void, Error> hold_shapes();
    [[nodiscard]] std::expected<void, Error> release_shapes();
    // For a window with a cover (WindowOptions::cover_until_painted): at the next show the cover
    // shows this picture, scaled to the window and darkened by `darken` (0: as it is, 1: black),
    // in place of the pages' background, and until the window is hidden the picture lies below
    // the page, which is transparent meanwhile. A page about to show the same picture is then
    // seen with it from the first frame, also while the engine's first frames are empty. A hidden
    // window opens at the picture's size.
    [[nodiscard]] std::expected<void, Error> set_cover_picture(const platform::RgbaImage& picture,
                                                               double darken);
    // X11 cannot keep a window out of other programs' captures: the flag is only remembered.
    [[nodiscard]] std::expected<void, Error> set_content_protected(bool protect);
    [[nodiscard]] bool content_protected() const;
    [[nodiscard]] std::expected<void, Error> set_always_on_top(bool on_top);
    [[nodiscard]] std::expected<void, Error> set_title(const std::string& title);

    // Physical pixels. Inner = the web view's area, outer = including the frame.
    [[nodiscard]] std::expected<PhysicalPosition, Error> inner_position() const;
    [[nodiscard]] std::expected<PhysicalPosition, Error> outer_position() const;
    [[nodiscard]] std::expected<PhysicalSize, Error> inner_size() const;
    [[nodiscard]] std::expected<PhysicalSize, Error> outer_size() const;
    [[nodiscard]] std::expected<void, Error> set_position(PhysicalPosition position);
    [[nodiscard]] std::expected<void, Error> set_size(PhysicalSize size);
    [[nodiscard]] std::expected<double, Error> scale_factor() const;
    [[nodiscard]] std::expected<bool, Error> is_maximized() const;
    [[nodiscard]] std::expected<bool, Error> is_fullscreen() const;
    [[nodiscard]] std::expected<bool, Error> is_decorated() const;
    [[nodiscard]] std::expected<void, Error> set_maximized(bool maximized);
    [[nodiscard]] std::expected<void, Error> set_fullscreen(bool fullscreen);
    [[nodiscard]] std::expected<void, Error> set_decorations(bool decorations);
    [[nodiscard]] std::expected<std::optional<Monitor>, Error> current_monitor() const;

    // Takes the page out of the window and shows `text` in its place, for a page that is lost for
    // good; called again, it changes the text.
    [[nodiscard]] std::expected<void, Error> show_text_instead_of_page(const std::string& text);

    // The X window id of the toplevel (for platform/ window operations).
    [[nodiscard]] std::expected<std::uint64_t, Error> native_handle() const;

    detail::WindowImpl* impl() const { return impl_.get(); }

  private:
    std::shared_ptr<detail::WindowImpl> impl_;
};

// What the window-event listeners receive, on the main thread.
class WindowEvent {
  public:
    // PageReloaded: the page's web process ended and the page is loaded again, from its start.
    // PageLost: it ended too often; the page stays empty and hears nothing.
    enum class Kind {
        CloseRequested,
        Destroyed,
        Focused,
        Unfocused,
        Moved,
        Resized,
        ScaleFactorChanged,
        PageReloaded,
        PageLost
    };

    WindowEvent(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {}
    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    // Only meaningful for CloseRequested: the window stays open.
    void prevent_close() const { prevented_ = true; }
    [[nodiscard]] bool close_prevented() const { return prevented_; }

  private:
    std::string label_;
    Kind kind_;
    mutable bool prevented_ = false;
};

}  // namespace shell
