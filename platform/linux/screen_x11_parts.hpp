#pragma once
// The parts of the X11 screen (screen_x11.cpp), one file each: the program's own windows kept out
// of a grab (own_windows_x11.cpp), the grab itself with its pixel conversion and prefetch
// (grab_x11.cpp), and the monitors with their work areas (monitors_x11.cpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "platform/screen.hpp"

namespace platform::x11 {

// Waits until what the screen still shows of lately unmapped own windows on `monitor` has been
// drawn anew (see own_window_unmapping). The parts under the own windows still `shown` are left to
// `HiddenWindows`.
void settle_unmapped(Display* grabbing, const Monitor& monitor, std::span<const WindowId> shown);

// The program's own windows are given an empty shape (and, under a compositing manager, opacity
// 0 and a clear picture) for the moment of the grab, and the grab waits until what lay below them
// shows again: the server paints the desktop's background at once; other programs' windows
// repaint when they get their Expose, and a compositing manager draws new frames. Both show as
// damage on the root, so the wait ends when damage has covered the uncovered area that needs it
// (under a compositing manager: twice, the second time in a frame composed after the change), or
// after `repaint_cap`.
class HiddenWindows {
  public:
    HiddenWindows(Display* display, const Monitor& monitor, std::span<const WindowId> windows);
    ~HiddenWindows();
    HiddenWindows(const HiddenWindows&) = delete;
    HiddenWindows& operator=(const HiddenWindows&) = delete;

  private:
    struct SavedShape;
    std::vector<Window> windows_below(const std::vector<Window>& own);
    void hide(Window window);
    void fade_out(SavedShape& saved);

    Display* display_;
    bool composited_ = false;
    Atom opacity_atom_ = None;
    std::vector<SavedShape> saved_;
};

// What becomes of the program's own windows while a grab keeps them out of its image: one mapped
// meanwhile, or given a bounding shape that shows something, may be in the image.
class OwnWindowsWatch {
  public:
    OwnWindowsWatch(Display* display, std::span<const WindowId> windows);
    ~OwnWindowsWatch();
    OwnWindowsWatch(const OwnWindowsWatch&) = delete;
    OwnWindowsWatch& operator=(const OwnWindowsWatch&) = delete;

    // Whether one of the windows may have shown since the watch began, up to the last reply of
    // the server (a grab's).
    bool shown_meanwhile();

  private:
    Display* display_;
    int shape_event_base_ = -1;
    std::vector<std::pair<Window, long>> masks_;  // each window with this connection's mask before
};

// The pixels of an image of the given size, made ready on another thread. A whole monitor's worth
// is mapped fresh for every grab (large buffers go back to the system when freed), and faulting in
// its pages costs about as much as the rest of the grab: they are mapped in while the windows
// below repaint and the server copies the screen.
class PixelsAhead {
  public:
    explicit PixelsAhead(const Size& size);
    ~PixelsAhead() {
        if (thread_.joinable()) thread_.join();
    }
    PixelsAhead(const PixelsAhead&) = delete;
    PixelsAhead& operator=(const PixelsAhead&) = delete;

    // The pixels of an image that is not used, for the next take().
    void renew(std::vector<std::uint8_t> pixels) {
        if (thread_.joinable()) thread_.join();
        pixels_ = std::move(pixels);
    }

    // The pixels for an image of `bytes` bytes: zeroed, or those handed back by renew().
    std::vector<std::uint8_t> take(std::size_t bytes) {
        if (thread_.joinable()) thread_.join();
        pixels_.resize(bytes);
        return std::move(pixels_);
    }

  private:
    std::size_t bytes_;
    std::vector<std::uint8_t> pixels_;
    std::thread thread_;
};

// A connection to $DISPLAY of its own, for what the server keeps per connection (the attached
// segment). It outlives the thread that opens it; one thread at a time uses it, inside an ErrorTrap.
class KeptConnection {
  public:
    KeptConnection() : display_(XOpenDisplay(nullptr)) {}
    ~KeptConnection() {
        if (display_) XCloseDisplay(display_);
    }
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;
    Display* get() const { return display_; }

  private:
    Display* display_;
};

// The grab through XShm. A segment made for one grab costs more than the copy itself: the server
// and this process fault in every page of it, and freeing it unmaps them again. So the segment of
// the last grabbed size stays attached to a connection of its own between grabs; a grab of another
// size replaces it, and it goes with the screen. The server writes into it only during a grab, and
// every grab copies the pixels out before it returns, so no image handed out shares its memory.
class ShmGrab {
  public:
    ShmGrab() = default;
    ~ShmGrab();
    ShmGrab(const ShmGrab&) = delete;
    ShmGrab& operator=(const ShmGrab&) = delete;

    // `unavailable` when XShm cannot be used here and the caller reads the screen without it.
    std::expected<RgbaImage, std::string> grab(const Monitor& m, PixelsAhead& pixels, bool& unavailable);

  private:
    // A segment for the monitor's size, attached to the server; the failure's text otherwise.
    std::optional<std::string> attach(Display* display, const Monitor& m);
    void release();

    std::mutex mutex_;
    std::optional<KeptConnection> connection_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
};

// The grab without XShm.
std::expected<RgbaImage, std::string> grab_plain(Display* display, const Monitor& m, PixelsAhead& pixels);

// XRandR's monitor list (1.5 and later): it also has the monitors defined without an output, as on a
// virtual screen split into heads. Without it the screen is the one monitor. Names and work areas
// cost round trips and are read only `with_details`.
std::expected<std::vector<Monitor>, std::string> read_monitors(Display* display, bool with_details);

}  // namespace platform::x11
