#pragma once
// Native operations on top-level windows, by window id (an X window id on Linux).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen.hpp"

namespace platform {

class WindowOps {
  public:
    virtual ~WindowOps() = default;
    // Moves and sizes the window in physical pixels, without activating it or changing its stacking.
    // A position or side that the window system cannot take is held at its limit, never wrapped.
    virtual std::expected<void, std::string> place(WindowId window, std::int32_t x, std::int32_t y,
                                                   std::uint32_t width, std::uint32_t height) = 0;
    // Puts the window at the top of the always-on-top band without activating it.
    virtual std::expected<void, std::string> force_topmost(WindowId window) = 0;
    // The window that has the foreground, if any.
    virtual std::optional<WindowId> foreground() = 0;
    // Asks for the foreground; true when the window got it, false when it was refused or did not
    // get it in time.
    virtual bool set_foreground(WindowId window) = 0;
    virtual bool is_window(WindowId window) = 0;
};

// The window system's time now (the X server's, in milliseconds), for a request that the user
// has just made; 0 when it cannot be read.
std::uint32_t window_system_time();

// One of the program's windows is about to be hidden: what set_foreground does to keep the
// focus in it ends.
void own_window_hiding(WindowId window);

// Whether the program holds the whole keyboard for one of its shown override-redirect windows (a
// grab, as a screen-capture tool's selection takes it): such a window has the foreground without
// the input focus moving to it, so the window that had the focus keeps it, and the window manager
// has nothing to put back when it goes.
void own_window_holds_keyboard(WindowId window, bool holds);

// Over the X11 display of $DISPLAY; each calling thread gets its own connection. With a window
// manager, set_foreground waits up to activation_wait for the manager's answer.
std::unique_ptr<WindowOps> make_x11_window_ops(
    std::chrono::milliseconds activation_wait = std::chrono::milliseconds(500));

}  // namespace platform
