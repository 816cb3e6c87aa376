// The window manager as the program meets it (wm_x11.hpp): what it publishes on the root window,
// the activation request with the wait for its answer, the state request that keeps a window
// above the others, and what tells its windows from the program's override-redirect ones.
#include "platform/linux/wm_x11.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/linux/x11_display.hpp"

namespace platform::x11 {
namespace {

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// The atoms of a property that holds a list of them; empty when it is unset or unreadable.
std::vector<Atom> atom_list(Display* display, Window window, Atom property) {
    // More than any window manager lists: _NET_SUPPORTED holds about 70 atoms.
    constexpr long most = 1024;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, window, property, 0, most, False, XA_ATOM, &type, &format,
                                          &count, &after, &data);
    std::vector<Atom> atoms;
    if (status == Success && data && type == XA_ATOM && format == 32) {
        const auto* list = reinterpret_cast<const unsigned long*>(data);
        atoms.assign(list, list + count);
    }
    if (data) XFree(data);
    if (trap.finish()) return {};
    return atoms;
}

bool holds(const std::vector<Atom>& atoms, Atom wanted) {
    for (Atom a : atoms)
        if (a == wanted) return true;
    return false;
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

std::optional<Window> named_active(Display* display) {
    const auto active =
        window_property(display, DefaultRootWindow(display), atom(display, "_NET_ACTIVE_WINDOW"));
    if (!active || *active == 0) return std::nullopt;
    return active;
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

    bool wait(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (named_active(display_) == window_) return true;
            if (!marked_before_ && demands_attention()) return false;
            if (!next_change(deadline)) return named_active(display_) == window_;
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

    bool demands_attention() { return holds(atom_list(display_, window_, state_atom_), attention_atom_); }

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

// Whether a child of the root holds a window that the window manager manages: the client itself
// or its frame. Managers mark their clients with WM_STATE, normal or iconic; the frames themselves
// may be override-redirect (i3 and fluxbox make them so), so that attribute does not tell. A
// window it has let go of, or only looked at (mutter marks the program's override-redirect
// windows so), is marked withdrawn.
bool holds_client(Display* display, Window window, Atom wm_state, int depth = 0) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, wm_state, 0, 1, False, wm_state, &type, &format, &count, &after,
                           &data) == Success) {
        const bool managed =
            data && format == 32 && count == 1 && *reinterpret_cast<const long*>(data) != WithdrawnState;
        if (data) XFree(data);
        if (managed) return true;
    }
    // Deeper than any window manager nests a client in its frame.
    constexpr int deepest = 4;
    if (depth == deepest) return false;
    Window found_root = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, window, &found_root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i)
        found = holds_client(display, children[i], wm_state, depth + 1);
    if (children) XFree(children);
    return found;
}

}  // namespace

WindowManager WindowManager::of(Display* display) {
    WindowManager manager(display);
    const Window root = DefaultRootWindow(display);
    const Atom check_atom = atom(display, "_NET_SUPPORTING_WM_CHECK");
    const auto check = window_property(display, root, check_atom);
    if (!check || *check == 0) return manager;
    const auto self = window_property(display, *check, check_atom);
    manager.present_ = self && *self == *check;
    if (!manager.present_) return manager;
    const auto supported = atom_list(display, root, atom(display, "_NET_SUPPORTED"));
    manager.activates_ = holds(supported, atom(display, "_NET_ACTIVE_WINDOW"));
    manager.keeps_above_ = holds(supported, atom(display, "_NET_WM_STATE")) &&
                           holds(supported, atom(display, "_NET_WM_STATE_ABOVE"));
    return manager;
}

std::optional<Window> WindowManager::active_window() const {
    return named_active(display_);
}

bool WindowManager::activate(Window window, std::chrono::steady_clock::time_point deadline) const {
    ActivationWatch watch(display_, window);
    if (!watch.watching()) return false;  // the window is gone
    watch.note_earlier_mark();
    {
        ErrorTrap trap(display_);
        // Source 2: a request on the user's behalf, which focus-stealing prevention lets through.
        send_to_root(display_, window, atom(display_, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0);
        if (trap.finish()) return false;
    }
    return watch.wait(deadline);
}

void WindowManager::request_above(Window window) const {
    constexpr long add = 1;
    send_to_root(display_, window, atom(display_, "_NET_WM_STATE"), add,
                 static_cast<long>(atom(display_, "_NET_WM_STATE_ABOVE")), 0);
}

bool unmanaged(Display* display, Window window) {
    XWindowAttributes attributes{};
    ErrorTrap trap(display);
    const bool alone = XGetWindowAttributes(display, window, &attributes) && attributes.override_redirect &&
                       !holds_client(display, window, atom(display, "WM_STATE"));
    return !trap.finish() && alone;
}

std::optional<Window> top_level(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    // Deeper than any window manager nests its frames.
    constexpr int deepest = 64;
    for (int depth = 0; depth < deepest && window != None; ++depth) {
        Window found_root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        ErrorTrap trap(display);
        const bool read = XQueryTree(display, window, &found_root, &parent, &children, &count);
        if (children) XFree(children);
        if (trap.finish() || !read) return std::nullopt;
        if (parent == root) return window;
        window = parent;
    }
    return std::nullopt;
}

std::optional<Window> input_focus(Display* display) {
    Window focus = None;
    int revert = 0;
    ErrorTrap trap(display);
    XGetInputFocus(display, &focus, &revert);
    if (trap.finish() || focus == None || focus == PointerRoot) return std::nullopt;
    return focus;
}

}  // namespace platform::x11
