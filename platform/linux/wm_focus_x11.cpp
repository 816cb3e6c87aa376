// The watch that keeps the input focus in an override-redirect window the program focused
// (wm_x11.hpp: hold_focus). Some window managers (i3) give the focus back to the window they count
// as focused whenever the root window gets it, and a key grab on the root (every global
// shortcut's, while its key is down) counts as the root getting it: the focus then moves during
// the grab from the program's window to the manager's, which is no choice of the user's.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/linux/wm_x11.hpp"
#include "platform/linux/x11_display.hpp"

namespace platform::x11 {
namespace {

class FocusKeeper {
  public:
    // Never destroyed: the watch runs until the process ends.
    static FocusKeeper& instance() {
        static auto* keeper = new FocusKeeper;
        return *keeper;
    }

    // Returns once the watch hears the window's focus changes (or after a moment, when it does
    // not start): a move that came before would go unnoticed.
    void hold(Window window, std::optional<Window> active) {
        std::unique_lock lock(mutex_);
        held_ = window;
        active_ = active.value_or(None);
        since_ = std::chrono::steady_clock::now();
        if (!started_ && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0) {
            started_ = true;
            std::thread([this] { watch(); }).detach();
        }
        wake();
        watching_.wait_for(lock, std::chrono::milliseconds(100), [&] { return selected_ == window; });
    }

    void drop(Window window) {
        std::lock_guard lock(mutex_);
        if (window != None && window != held_) return;
        held_ = None;
        wake();
    }

    std::optional<Window> holder() {
        std::lock_guard lock(mutex_);
        if (held_ == None) return std::nullopt;
        return held_;
    }

  private:
    void wake() {
        if (started_) (void)!write(wake_[1], "", 1);
    }

    void watch() {
        Display* display = thread_display();
        if (!display) return;
        Window selected = None;
        for (;;) {
            Window held = None;
            {
                std::lock_guard lock(mutex_);
                held = held_;
            }
            if (held != selected) {
                ErrorTrap trap(display);
                if (selected != None) XSelectInput(display, selected, NoEventMask);
                if (held != None) XSelectInput(display, held, FocusChangeMask);
                XSync(display, False);
                trap.finish();
                selected = held;
                std::lock_guard lock(mutex_);
                selected_ = selected;
                watching_.notify_all();
            }
            bool dropped = false;
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == FocusOut && event.xfocus.window == selected && selected != None)
                    dropped |= !focus_left(display, event.xfocus);
            }
            if (dropped) continue;
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            char drained[64];
            while (read(wake_[0], drained, sizeof drained) > 0) {
            }
        }
    }

    // The held window lost the focus. Moved during a key grab, soon after the grab began or the
    // program focused the window, to the window the manager counted as active when it did: the
    // manager's answer to the grab, put back. A window switcher, which holds a grab too, moves
    // the focus when the user has chosen, later, and mostly to another window. Moved any other
    // way (the user chose another window, or the program did): the hold ends. False once it has.
    bool focus_left(Display* display, const XFocusChangeEvent& event) {
        const auto now = std::chrono::steady_clock::now();
        if (event.mode == NotifyGrab) {
            std::lock_guard lock(mutex_);
            if (held_ == event.window) since_ = now;
            return true;
        }
        // Into a child, or a grab's end: the window's focus as such stays.
        if (event.detail == NotifyInferior || event.mode == NotifyUngrab) return true;
        const auto focus = input_focus(display);
        const Window top = focus ? top_level(display, *focus).value_or(None) : None;
        if (top != None && top == event.window) return true;
        Window active = None;
        std::chrono::steady_clock::time_point since;
        {
            std::lock_guard lock(mutex_);
            if (held_ != event.window) return false;
            active = active_;
            since = since_;
        }
        constexpr auto answer_time = std::chrono::milliseconds(500);
        if (event.mode == NotifyWhileGrabbed && active != None && top != None && now - since < answer_time &&
            top_level(display, active) == top) {
            ErrorTrap trap(display);
            XSetInputFocus(display, event.window, RevertToParent, CurrentTime);
            XFlush(display);
            return !trap.finish();
        }
        std::lock_guard lock(mutex_);
        if (held_ == event.window) held_ = None;
        return false;
    }

    std::mutex mutex_;
    Window held_ = None;
    Window active_ = None;
    std::chrono::steady_clock::time_point since_;
    Window selected_ = None;
    std::condition_variable watching_;
    int wake_[2] = {-1, -1};
    bool started_ = false;
};

}  // namespace

void hold_focus(Window window, std::optional<Window> active) {
    FocusKeeper::instance().hold(window, active);
}

void drop_focus_hold(Window window) {
    FocusKeeper::instance().drop(window);
}

std::optional<Window> focus_holder() {
    return FocusKeeper::instance().holder();
}

}  // namespace platform::x11
