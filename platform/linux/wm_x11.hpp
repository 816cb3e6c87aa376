#pragma once
// The window manager of the X display as the program meets it: whether one runs and which EWMH
// requests it honours, read from what it publishes on the root window rather than from its name;
// how a window is activated and kept above the others through it; and where the input focus is
// when a window that it leaves alone (override-redirect) has it, which some managers do not follow.

#include <chrono>
#include <optional>

#include <X11/Xlib.h>

namespace platform::x11 {

class WindowManager {
  public:
    // What the window manager running now publishes; one may start, stop or be replaced at any
    // time, so this is read afresh for each request.
    static WindowManager of(Display* display);

    // A window manager runs: _NET_SUPPORTING_WM_CHECK names a window that names itself again (a
    // stale property of one that has gone names a window that no longer exists).
    bool present() const { return present_; }
    // It activates a window on a _NET_ACTIVE_WINDOW request and publishes the active window.
    bool activates() const { return present_ && activates_; }
    // It keeps a window in _NET_WM_STATE_ABOVE above the others.
    bool keeps_above() const { return present_ && keeps_above_; }

    // The window it names active; none when it names none.
    std::optional<Window> active_window() const;
    // Asks it to activate the window on the user's behalf and waits, until the deadline, for its
    // answer: true once the window is active, false on a refusal (the window is marked as demanding
    // attention instead) or when the deadline has passed.
    bool activate(Window window, std::chrono::steady_clock::time_point deadline) const;
    // Asks it to add _NET_WM_STATE_ABOVE to the window's state.
    void request_above(Window window) const;

  private:
    explicit WindowManager(Display* display) : display_(display) {}
    Display* display_;
    bool present_ = false;
    bool activates_ = false;
    bool keeps_above_ = false;
};

// True for a window that window managers leave alone (override-redirect): they neither frame,
// place, stack nor focus it, so the program does all of that itself. A manager's own frame is
// override-redirect under some (i3, fluxbox), but it holds a managed window and is not counted.
bool unmanaged(Display* display, Window window);

// The child of the root that holds the window: its frame under a reparenting window manager, or
// the window itself; none when the window is gone.
std::optional<Window> top_level(Display* display, Window window);

// The window with the input focus as X has it; none when the focus is nowhere or follows the
// pointer.
std::optional<Window> input_focus(Display* display);

// The program gave the input focus to one of its override-redirect windows itself, the window
// manager counting `active` as active still: until the focus leaves the window by the user's or
// the program's choice, it is put back where the manager moves it away during a key grab
// (wm_focus_x11.cpp). Call before focusing the window; one window is held at a time.
void hold_focus(Window window, std::optional<Window> active);
// Ends the hold of the window (of any window, for None).
void drop_focus_hold(Window window);
// The window held now; it has the focus, or has it back in a moment.
std::optional<Window> focus_holder();

}  // namespace platform::x11
