// Window operations over X11. With a window manager the foreground and the always-on-top band
// belong to it and are asked for through EWMH messages; without one the input focus and the
// stacking order are set directly.
#include <cerrno>
#include <chrono>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/window_geometry.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/window_ops.hpp"

namespace platform {
namespace {

using x11::ErrorTrap;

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

// The window manager's answer to an activation request comes as property changes: on the root
// window _NET_ACTIVE_WINDOW names the window once it has the focus; a refusal (focus-stealing
// prevention) marks the window's _NET_WM_STATE with _NET_WM_STATE_DEMANDS_ATTENTION instead. Both
// are waited for as events, so a grant is seen as soon as it happens and a refusal does not wait
// out the deadline. Only a window manager that neither grants nor marks costs the whole wait.
class ActivationWatch {
  public:
    ActivationWatch(Display* display, Window window)
        : display_(display),
          root_(DefaultRootWindow(display)),
          window_(window),
          active_atom_(atom(display, "_NET_ACTIVE_WINDOW")),
          state_atom_(atom(display, "_NET_WM_STATE")),
          attention_atom_(atom(display, "_NET_WM_STATE_DEMANDS_ATTENTION")) {
        // This connection's own event masks on both windows (other clients' masks are their own):
        // kept, and put back afterwards.
        ErrorTrap trap(display_);
        root_mask_ = own_mask(root_);
        window_mask_ = own_mask(window_);
        XSelectInput(display_, root_, root_mask_ | PropertyChangeMask);
        XSelectInput(display_, window_, window_mask_ | PropertyChangeMask);
        watching_ = !trap.finish();
    }
    ~ActivationWatch() {
        ErrorTrap trap(display_);
        XSelectInput(display_, root_, root_mask_);
        XSelectInput(display_, window_, window_mask_);
        trap.finish();
        XEvent event;
        while (XCheckIfEvent(display_, &event, &ActivationWatch::is_ours, reinterpret_cast<XPointer>(this))) {
        }
    }
    ActivationWatch(const ActivationWatch&) = delete;
    ActivationWatch& operator=(const ActivationWatch&) = delete;

    bool watching() const { return watching_; }

    // A mark left from an earlier refusal says nothing about the next request.
    void note_earlier_mark() { marked_before_ = demands_attention(); }

    // True once the window is active, false on a refusal or when the deadline has passed.
    bool wait(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (active_window(display_) == window_) return true;
            if (!marked_before_ && demands_attention()) return false;
            if (!next_change(deadline)) return active_window(display_) == window_;
        }
    }

  private:
    static Bool is_ours(Display*, XEvent* event, XPointer self) {
        const auto* watch = reinterpret_cast<const ActivationWatch*>(self);
        return event->type == PropertyNotify &&
               (event->xproperty.window == watch->root_ || event->xproperty.window == watch->window_);
    }

    long own_mask(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) ? attributes.your_event_mask : NoEventMask;
    }

    bool demands_attention() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ErrorTrap trap(display_);
        const int status = XGetWindowProperty(display_, window_, state_atom_, 0, 64, False, XA_ATOM, &type,
                                              &format, &count, &after, &data);
        bool marked = false;
        if (status == Success && data && type == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count && !marked; ++i) marked = atoms[i] == attention_atom_;
        }
        if (data) XFree(data);
        return !trap.finish() && marked;
    }

    // Waits for a change of one of the two properties; false when the deadline passed first.
    bool next_change(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            XEvent event;
            while (XCheckIfEvent(display_, &event, &ActivationWatch::is_ours,
                                 reinterpret_cast<XPointer>(this))) {
                const Atom changed = event.xproperty.atom;
                if ((event.xproperty.window == root_ && changed == active_atom_) ||
                    (event.xproperty.window == window_ && changed == state_atom_))
                    return true;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            if (poll(&connection, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        }
    }

    Display* display_;
    Window root_;
    Window window_;
    Atom active_atom_;
    Atom state_atom_;
    Atom attention_atom_;
    long root_mask_ = NoEventMask;
    long window_mask_ = NoEventMask;
    bool watching_ = false;
    bool marked_before_ = false;
};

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
        if (has_window_manager(display)) return activate_through_window_manager(display, id);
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

  private:
    bool activate_through_window_manager(Display* display, Window id) {
        ActivationWatch watch(display, id);
        if (!watch.watching()) return false;  // the window is gone
        watch.note_earlier_mark();
        {
            ErrorTrap trap(display);
            // Source 2: a request on the user's behalf, which focus-stealing prevention lets through.
            send_to_root(display, id, atom(display, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0);
            if (trap.finish()) return false;
        }
        return watch.wait(std::chrono::steady_clock::now() + activation_wait_);
    }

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
    const Atom stamp = atom(display, "_VARNEX_TIME_STAMP");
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

std::unique_ptr<WindowOps> make_x11_window_ops(std::chrono::milliseconds activation_wait) {
    return std::make_unique<X11WindowOps>(activation_wait);
}

}  // namespace platform
