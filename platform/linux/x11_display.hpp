#pragma once
// One X connection per thread, and X errors recorded instead of ending the process.

#include <optional>
#include <string>

#include <X11/Xlib.h>

namespace platform::x11 {

// This thread's own connection to $DISPLAY, opened on first use and kept for the thread's life;
// nullptr when no X server can be reached.
Display* thread_display();

// The text for a missing connection.
std::string no_display_text();

// Collects the X errors of this thread's connection from construction until finish(). A trap on
// another connection collects that connection's errors too, while this thread alone uses it.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits until the server has handled every request so far; the text of the first error, if any.
    std::optional<std::string> finish();

  private:
    Display* display_;
    Display* other_before_;
    bool finished_ = false;
};

// Reads a 32-bit property of `window` holding one window id.
std::optional<Window> window_property(Display* display, Window window, Atom property);

}  // namespace platform::x11
