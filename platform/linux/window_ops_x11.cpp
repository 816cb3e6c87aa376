// Window operations over X11. With a window manager the foreground and the always-on-top band
// belong to it and are asked for through EWMH messages; without one the input focus and the
// stacking order are set directly.
#include <chrono>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/x11_display.hpp"
#include "platform/window_ops.hpp"

namespace platform {
namespace {

using x11::ErrorTrap;

// How long a granted activation may take to show in _NET_ACTIVE_WINDOW.
constexpr std::chrono::milliseconds activation_wait{500};

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

bool has_window_manager(Display* display) {
    const Window root = DefaultRootWindow(display);
    const auto check = x11::window_property(display, root, atom(display, "_NET_SUPPORTING_WM_CHECK"));
    if (!check || *check == 0) return false;
    // A stale property of a window manager that has gone names a window that no longer exists.
    const auto self = x11::window_property(display, *check, atom(display, "_NET_SUPPORTING_WM_CHECK"));
    return self && *self == *check;
}

std::optional<Window> active_window(Display* display) {
    const auto active =
        x11::window_property(display, DefaultRootWindow(display), atom(display, "_NET_ACTIVE_WINDOW"));
    if (!active || *active == 0) return std::nullopt;
    return active;
}

void send_to_root(Display* display, Window window, Atom type, long a, long b, long c) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = a;
    event.xclient.data.l[1] = b;
    event.xclient.data.l[2] = c;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

class X11WindowOps final : public WindowOps {
  public:
    std::expected<void, std::string> place(WindowId window, std::int32_t x, std::int32_t y,
                                           std::uint32_t width, std::uint32_t height) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        ErrorTrap trap(display);
        // A window manager honours a program's position at map time only when the size hints say the
        // position was asked for; without them it places a newly shown window by its own policy.
        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
            long supplied = 0;
            XGetWMNormalHints(display, static_cast<Window>(window), hints, &supplied);
            hints->flags |= USPosition | PPosition | USSize | PSize;
            hints->x = x;
            hints->y = y;
            hints->width = static_cast<int>(width);
            hints->height = static_cast<int>(height);
            XSetWMNormalHints(display, static_cast<Window>(window), hints);
            XFree(hints);
        }
        XMoveResizeWindow(display, static_cast<Window>(window), x, y, width, height);
        if (const auto error = trap.finish()) return std::unexpected(*error);
        return {};
    }

    std::expected<void, std::string> force_topmost(WindowId window) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        const auto id = static_cast<Window>(window);
        const bool managed = has_window_manager(display);
        ErrorTrap trap(display);
        if (managed) {
            constexpr long add = 1;
            send_to_root(display, id, atom(display, "_NET_WM_STATE"), add,
                         static_cast<long>(atom(display, "_NET_WM_STATE_ABOVE")), 0);
        }
        XRaiseWindow(display, id);
        if (const auto error = trap.finish()) return std::unexpected(*error);
        return {};
    }

    std::optional<WindowId> foreground() override {
        Display* display = x11::thread_display();
        if (!display) return std::nullopt;
        if (has_window_manager(display)) {
            const auto active = active_window(display);
            if (!active) return std::nullopt;
            return static_cast<WindowId>(*active);
        }
        Window focus = None;
        int revert = 0;
        ErrorTrap trap(display);
        XGetInputFocus(display, &focus, &revert);
        if (trap.finish() || focus == None || focus == PointerRoot) return std::nullopt;
        return static_cast<WindowId>(focus);
    }

    bool set_foreground(WindowId window) override {
        Display* display = x11::thread_display();
        if (!display) return false;
        const auto id = static_cast<Window>(window);
        if (has_window_manager(display)) {
            {
                ErrorTrap trap(display);
                // Source 2: a request on the user's behalf, which focus-stealing prevention lets through.
                send_to_root(display, id, atom(display, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0);
                if (trap.finish()) return false;
            }
            const auto until = std::chrono::steady_clock::now() + activation_wait;
            while (std::chrono::steady_clock::now() < until) {
                if (active_window(display) == id) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return active_window(display) == id;
        }
        ErrorTrap trap(display);
        XRaiseWindow(display, id);
        XSetInputFocus(display, id, RevertToParent, CurrentTime);
        if (trap.finish()) return false;
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus == id;
    }

    bool is_window(WindowId window) override {
        Display* display = x11::thread_display();
        if (!display || window == 0) return false;
        XWindowAttributes attributes{};
        ErrorTrap trap(display);
        const bool read = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
        return !trap.finish() && read;
    }
};

}  // namespace

std::unique_ptr<WindowOps> make_x11_window_ops() {
    return std::make_unique<X11WindowOps>();
}

}  // namespace platform
