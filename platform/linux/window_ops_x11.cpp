// Window operations over X11. A managed window's foreground and always-on-top band belong to the
// window manager and are asked of it where it honours the request (wm_x11.hpp); a window that it
// leaves alone (override-redirect), and every window where no manager runs, is raised and given
// the input focus directly.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/window_geometry.hpp"
#include "platform/linux/wm_x11.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/window_ops.hpp"

namespace platform {
namespace {

using x11::ErrorTrap;
using x11::WindowManager;

// The program's windows that hold the keyboard (own_window_holds_keyboard).
class KeyboardHolders {
  public:
    static KeyboardHolders& instance() {
        static auto* holders = new KeyboardHolders;  // never destroyed: any thread may ask
        return *holders;
    }
    void set(Window window, bool holds) {
        std::lock_guard lock(mutex_);
        std::erase(windows_, window);
        if (holds) windows_.push_back(window);
    }
    bool holds(Window window) {
        std::lock_guard lock(mutex_);
        return std::ranges::find(windows_, window) != windows_.end();
    }

  private:
    std::mutex mutex_;
    std::vector<Window> windows_;
};

// Raises the window and gives it the input focus; true when X reports it focused.
bool focus_directly(Display* display, Window id) {
    ErrorTrap trap(display);
    XRaiseWindow(display, id);
    XSetInputFocus(display, id, RevertToParent, CurrentTime);
    if (trap.finish()) return false;
    return x11::input_focus(display) == id;
}

// The focus is in a window that no window manager knows of, or nowhere: where the program put it
// when it focused one of its own override-redirect windows.
bool focus_outside_managed_windows(Display* display) {
    const auto focus = x11::input_focus(display);
    if (!focus) return true;
    const auto top = x11::top_level(display, *focus);
    return !top || x11::unmanaged(display, *top);
}

class X11WindowOps final : public WindowOps {
  public:
    explicit X11WindowOps(std::chrono::milliseconds activation_wait) : activation_wait_(activation_wait) {}

    std::expected<void, std::string> place(WindowId window, std::int32_t x, std::int32_t y,
                                           std::uint32_t width, std::uint32_t height) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        const x11::WindowGeometry placed = x11::server_geometry(x, y, width, height);
        ErrorTrap trap(display);
        // A window manager honours a program's position at map time only when the size hints say the
        // position was asked for; without them it places a newly shown window by its own policy.
        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
            long supplied = 0;
            XGetWMNormalHints(display, static_cast<Window>(window), hints, &supplied);
            hints->flags |= USPosition | PPosition | USSize | PSize;
            hints->x = placed.x;
            hints->y = placed.y;
            hints->width = static_cast<int>(placed.width);
            hints->height = static_cast<int>(placed.height);
            XSetWMNormalHints(display, static_cast<Window>(window), hints);
            XFree(hints);
        }
        XMoveResizeWindow(display, static_cast<Window>(window), placed.x, placed.y, placed.width,
                          placed.height);
        if (const auto error = trap.finish()) return std::unexpected(*error);
        return {};
    }

    std::expected<void, std::string> force_topmost(WindowId window) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        const auto id = static_cast<Window>(window);
        const WindowManager manager = WindowManager::of(display);
        const bool through_manager = manager.keeps_above() && !x11::unmanaged(display, id);
        ErrorTrap trap(display);
        if (through_manager) manager.request_above(id);
        XRaiseWindow(display, id);
        if (const auto error = trap.finish()) return std::unexpected(*error);
        return {};
    }

    std::optional<WindowId> foreground() override {
        Display* display = x11::thread_display();
        if (!display) return std::nullopt;
        // Focused by the program and kept so: the window manager may have moved the focus away for
        // a moment, which does not count.
        if (const auto held = x11::focus_holder()) return static_cast<WindowId>(*held);
        // A window manager does not name an override-redirect window active, and some name none
        // while one has the focus: X itself says where the focus is then.
        if (const auto focus = x11::input_focus(display)) {
            const auto top = x11::top_level(display, *focus);
            if (top && x11::unmanaged(display, *top)) return static_cast<WindowId>(*top);
        }
        const WindowManager manager = WindowManager::of(display);
        if (manager.activates()) {
            const auto active = manager.active_window();
            if (!active) return std::nullopt;
            return static_cast<WindowId>(*active);
        }
        const auto focus = x11::input_focus(display);
        if (!focus) return std::nullopt;
        return static_cast<WindowId>(*focus);
    }

    bool set_foreground(WindowId window) override {
        Display* display = x11::thread_display();
        if (!display) return false;
        const auto id = static_cast<Window>(window);
        if (KeyboardHolders::instance().holds(id)) return true;
        const WindowManager manager = WindowManager::of(display);
        if (x11::focus_holder() != id) x11::drop_focus_hold(None);
        if (!manager.activates()) return focus_directly(display, id);
        // The manager does not see the focus go there, and some take it back to the window they
        // count as focused at the next key grab on the root.
        if (x11::unmanaged(display, id)) {
            x11::hold_focus(id, manager.active_window());
            return focus_directly(display, id);
        }
        const bool granted = manager.activate(id, std::chrono::steady_clock::now() + activation_wait_);
        // A window manager that did not see the focus go to an override-redirect window still
        // counts the window that had it as active, grants the request at once and moves no focus.
        if (granted && focus_outside_managed_windows(display)) {
            ErrorTrap trap(display);
            XSetInputFocus(display, id, RevertToParent, CurrentTime);
            trap.finish();
        }
        return granted;
    }

    bool is_window(WindowId window) override {
        Display* display = x11::thread_display();
        if (!display || window == 0) return false;
        XWindowAttributes attributes{};
        ErrorTrap trap(display);
        const bool read = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
        return !trap.finish() && read;
    }

  private:
    std::chrono::milliseconds activation_wait_;
};

}  // namespace

std::uint32_t window_system_time() {
    Display* display = x11::thread_display();
    if (!display) return 0;
    // The server stamps the notice of a property change with its time: a change of a window of
    // one's own, made for that, tells the time now.
    ErrorTrap trap(display);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly,
                                        CopyFromParent, CWEventMask, &attributes);
    const Atom stamp = XInternAtom(display, "_VARNEX_TIME_STAMP", False);
    XChangeProperty(display, window, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    if (trap.finish()) return 0;
    std::uint32_t time = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (time == 0) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, PropertyNotify, &event)) {
            time = static_cast<std::uint32_t>(event.xproperty.time);
            break;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (poll(&connection, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        XEventsQueued(display, QueuedAfterReading);
    }
    ErrorTrap destroy(display);
    XDestroyWindow(display, window);
    destroy.finish();
    return time;
}

void own_window_hiding(WindowId window) {
    x11::drop_focus_hold(static_cast<Window>(window));
}

void own_window_holds_keyboard(WindowId window, bool holds) {
    KeyboardHolders::instance().set(static_cast<Window>(window), holds);
}

std::unique_ptr<WindowOps> make_x11_window_ops(std::chrono::milliseconds activation_wait) {
    return std::make_unique<X11WindowOps>(activation_wait);
}

}  // namespace platform
