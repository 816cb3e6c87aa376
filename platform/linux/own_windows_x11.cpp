// The program's own windows kept out of a grab of the X11 screen without unmapping them, so
// neither GTK nor the window manager sees them go (see HiddenWindows), and the watch on what the
// screen still shows of own windows unmapped lately.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>

#include "platform/linux/screen_x11_parts.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/screen.hpp"

namespace platform::x11 {
namespace {

// The longest wait for the windows below to repaint once the own windows are out of the way.
constexpr std::chrono::milliseconds repaint_cap{60};
// The same under a compositing manager, for the two frames it draws without the own windows. On
// a busy machine it can take several of its frame intervals for them (an image taken before they
// are on the screen holds the program's windows); on an idle desktop they come within some 40 ms.
constexpr std::chrono::milliseconds composited_repaint_cap{250};
// An own window unmapped longer ago than this has been drawn over on any working desktop.
constexpr std::chrono::milliseconds unmapped_settle_limit{500};

bool overlaps(int x, int y, int w, int h, const Monitor& m) {
    const long right = static_cast<long>(m.position.x) + m.size.width;
    const long bottom = static_cast<long>(m.position.y) + m.size.height;
    return x < right && x + w > m.position.x && y < bottom && y + h > m.position.y;
}

XRectangle clamped_rectangle(long x, long y, long width, long height) {
    const auto coordinate = [](long v) { return static_cast<short>(std::clamp<long>(v, -32768, 32767)); };
    const auto extent = [](long v) { return static_cast<unsigned short>(std::clamp<long>(v, 0, 65535)); };
    return XRectangle{coordinate(x), coordinate(y), extent(width), extent(height)};
}

// An Xlib region that frees itself.
class Area {
  public:
    Area() : region_(XCreateRegion()) {}
    ~Area() { XDestroyRegion(region_); }
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;
    void add(XRectangle rectangle) { XUnionRectWithRegion(&rectangle, region_, region_); }
    void intersect(const Area& other) { XIntersectRegion(region_, other.region_, region_); }
    void subtract(const Area& other) { XSubtractRegion(region_, other.region_, region_); }
    void subtract(XRectangle rectangle) {
        Area piece;
        piece.add(rectangle);
        subtract(piece);
    }
    bool empty() const { return XEmptyRegion(region_); }
    void add(const Area& other) { XUnionRegion(region_, other.region_, region_); }

  private:
    Region region_;
};

// A top-level window's area on the root, border included.
std::optional<XRectangle> outer_rectangle(Display* display, Window window) {
    XWindowAttributes attributes{};
    ErrorTrap trap(display);
    const bool read = XGetWindowAttributes(display, window, &attributes);
    if (trap.finish() || !read) return std::nullopt;
    return clamped_rectangle(attributes.x, attributes.y,
                             long{attributes.width} + 2L * attributes.border_width,
                             long{attributes.height} + 2L * attributes.border_width);
}

// The ancestor that is a child of the root: the window manager's frame, or the window itself; 0
// when the window is gone.
Window top_level(Display* display, Window window) {
    ErrorTrap trap(display);
    Window current = window;
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return trap.finish() ? 0 : current;
        current = parent;
    }
    return 0;
}

// Whether a compositing manager draws the screen: then every window keeps its own picture, and
// the screen is right once the manager has drawn one frame over the uncovered area.
bool compositing(Display* display) {
    const std::string name = fmt::format("_NET_WM_CM_S{}", DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

// Damage on the root window: what has been drawn on the screen since the watch began.
class RepaintWatch {
  public:
    explicit RepaintWatch(Display* display) : display_(display) {
        int error_base = 0, major = 0, minor = 0;
        if (!XDamageQueryExtension(display, &event_base_, &error_base) ||
            !XDamageQueryVersion(display, &major, &minor) || major < 1)
            return;
        ErrorTrap trap(display);
        damage_ = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
        if (trap.finish()) {
            damage_ = 0;
            return;
        }
        forget_pending();
    }
    ~RepaintWatch() {
        if (!damage_) return;
        ErrorTrap trap(display_);
        XDamageDestroy(display_, damage_);
        trap.finish();
        forget_pending();
    }
    RepaintWatch(const RepaintWatch&) = delete;
    RepaintWatch& operator=(const RepaintWatch&) = delete;

    bool active() const { return damage_ != 0; }

    // Drops the damage reported so far.
    void forget_pending() {
        XEvent event;
        while (XCheckTypedEvent(display_, event_base_ + XDamageNotify, &event)) {
        }
    }

    // Waits until the damage reported from now on covers `area`, at most `repaint_cap`.
    void wait_until_covered(Area& area) {
        const auto deadline = std::chrono::steady_clock::now() + repaint_cap;
        while (!area.empty()) {
            XEvent event;
            if (XCheckTypedEvent(display_, event_base_ + XDamageNotify, &event)) {
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                if (damage.damage == damage_) area.subtract(damage.area);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            if (::poll(&connection, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
                std::this_thread::sleep_until(deadline);
                return;
            }
            XEventsQueued(display_, QueuedAfterReading);
        }
    }

    // Sets a mark on this connection's stream of events (a change of a property of `window`,
    // whose notice comes in the order in which the server made it) and waits until the damage
    // reported after the mark covers `area`, at most until `deadline`. Damage reported before it
    // is of frames that the screen showed before whatever was asked before the mark. False when
    // the time ran out first. This connection must select PropertyChangeMask on `window`.
    bool wait_until_covered_after_mark(Area& area, Window window,
                                       std::chrono::steady_clock::time_point deadline) {
        if (mark_atom_ == None) mark_atom_ = XInternAtom(display_, "_VARNEX_REPAINT_MARK", False);
        mark_window_ = window;
        const unsigned long stamp = ++marks_set_;
        {
            ErrorTrap trap(display_);
            XChangeProperty(display_, window, mark_atom_, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&stamp), 1);
            if (trap.finish()) return false;
        }
        while (!area.empty()) {
            XEvent event;
            if (XCheckIfEvent(display_, &event, &RepaintWatch::damage_or_mark,
                              reinterpret_cast<XPointer>(this))) {
                if (event.type == PropertyNotify) {
                    ++marks_seen_;
                } else if (marks_seen_ == marks_set_) {
                    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                    if (damage.damage == damage_) area.subtract(damage.area);
                }
                continue;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            if (::poll(&connection, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
            XEventsQueued(display_, QueuedAfterReading);
        }
        return true;
    }

    // The mark goes with the window's other properties of the moment.
    void remove_mark() {
        if (mark_atom_ == None || mark_window_ == 0) return;
        ErrorTrap trap(display_);
        XDeleteProperty(display_, mark_window_, mark_atom_);
        trap.finish();
    }

  private:
    static Bool damage_or_mark(Display*, XEvent* event, XPointer self) {
        const auto* watch = reinterpret_cast<const RepaintWatch*>(self);
        return event->type == watch->event_base_ + XDamageNotify ||
               (event->type == PropertyNotify && event->xproperty.window == watch->mark_window_ &&
                event->xproperty.atom == watch->mark_atom_ && event->xproperty.state == PropertyNewValue);
    }

    Display* display_;
    int event_base_ = 0;
    Damage damage_ = 0;
    Atom mark_atom_ = None;
    Window mark_window_ = 0;
    unsigned long marks_set_ = 0;
    unsigned long marks_seen_ = 0;
};

// The areas of the own windows unmapped lately that the screen may still show. Damage on the root,
// watched from just before the unmapping, tells when each part has been drawn anew; until then a
// grab waits, at most `repaint_cap`. The watch lives on a connection of its own, shared by the
// thread that hides a window and the one that grabs, and ends once nothing is pending.
class UnmappedWindows {
  public:
    static UnmappedWindows& instance() {
        // Never destroyed: a capture thread may still grab while the process exits.
        static UnmappedWindows* const unmapped = new UnmappedWindows;
        return *unmapped;
    }

    void unmapping(Window window) {
        std::lock_guard lock(mutex_);
        if (!connect()) return;
        XWindowAttributes attributes{};
        {
            ErrorTrap trap(display_);
            const bool read = XGetWindowAttributes(display_, window, &attributes);
            if (trap.finish() || !read || attributes.map_state != IsViewable) return;
        }
        const Window frame = top_level(display_, window);
        const auto rectangle = outer_rectangle(display_, frame != 0 ? frame : window);
        if (!rectangle) return;
        collect();
        const auto now = std::chrono::steady_clock::now();
        if (now - unmapped_at_ > unmapped_settle_limit) stale_ = std::make_unique<Area>();
        if (!damage_) {
            ErrorTrap trap(display_);
            damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
            // A new watch starts out with the whole root damaged.
            XDamageSubtract(display_, damage_, None, None);
            // The damage must be watched before the server handles the unmapping: the trap's
            // round trip sees to that.
            if (trap.finish()) {
                damage_ = 0;
                return;
            }
        }
        stale_->add(*rectangle);
        unmapped_at_ = now;
    }

    // Waits until what the screen still shows of lately unmapped own windows on `monitor` has been
    // drawn anew. The parts under the own windows still shown are left to `HiddenWindows`.
    void settle(Display* grabbing, const Monitor& monitor, std::span<const WindowId> shown) {
        {
            std::lock_guard lock(mutex_);
            if (!damage_) return;
        }
        Area still_shown;
        add_shown(grabbing, still_shown, shown);
        const auto deadline = std::chrono::steady_clock::now() + repaint_cap;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                collect();
                if (!damage_) return;
                if (std::chrono::steady_clock::now() - unmapped_at_ > unmapped_settle_limit) {
                    stop();
                    return;
                }
                Area needed;
                needed.add(clamped_rectangle(monitor.position.x, monitor.position.y, monitor.size.width,
                                             monitor.size.height));
                needed.intersect(*stale_);
                needed.subtract(still_shown);
                if (needed.empty()) return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    UnmappedWindows() = default;

    bool connect() {
        if (!tried_) {
            tried_ = true;
            display_ = XOpenDisplay(nullptr);
            int error_base = 0, major = 0, minor = 0;
            usable_ = display_ && XDamageQueryExtension(display_, &damage_event_base_, &error_base) &&
                      XDamageQueryVersion(display_, &major, &minor) && major >= 1 &&
                      XFixesQueryExtension(display_, &fixes_event_base_, &error_base) &&
                      XFixesQueryVersion(display_, &major, &minor) && major >= 2;
        }
        return usable_;
    }

    // Takes the damage reported so far off the stale areas; ends the watch when none are left.
    void collect() {
        if (!damage_) return;
        ErrorTrap trap(display_);
        const XserverRegion parts = XFixesCreateRegion(display_, nullptr, 0);
        XDamageSubtract(display_, damage_, None, parts);
        int count = 0;
        XRectangle* rectangles = XFixesFetchRegion(display_, parts, &count);
        for (int i = 0; i < count; ++i) stale_->subtract(rectangles[i]);
        if (rectangles) XFree(rectangles);
        XFixesDestroyRegion(display_, parts);
        // The watch only reports that damage began; nothing reads those reports.
        XEvent event;
        while (XCheckTypedEvent(display_, damage_event_base_ + XDamageNotify, &event)) {
        }
        if (trap.finish()) stale_ = std::make_unique<Area>();
        if (stale_->empty()) stop();
    }

    void stop() {
        if (damage_) {
            ErrorTrap trap(display_);
            XDamageDestroy(display_, damage_);
            trap.finish();
            damage_ = 0;
        }
        stale_ = std::make_unique<Area>();
    }

    static void add_shown(Display* display, Area& area, std::span<const WindowId> windows) {
        for (const WindowId id : windows) {
            const auto window = static_cast<Window>(id);
            XWindowAttributes attributes{};
            {
                ErrorTrap trap(display);
                const bool read = XGetWindowAttributes(display, window, &attributes);
                if (trap.finish() || !read || attributes.map_state != IsViewable) continue;
            }
            const Window frame = top_level(display, window);
            if (const auto rectangle = outer_rectangle(display, frame != 0 ? frame : window))
                area.add(*rectangle);
        }
    }

    std::mutex mutex_;
    bool tried_ = false;
    bool usable_ = false;
    Display* display_ = nullptr;
    int damage_event_base_ = 0;
    int fixes_event_base_ = 0;
    Damage damage_ = 0;
    std::unique_ptr<Area> stale_ = std::make_unique<Area>();
    std::chrono::steady_clock::time_point unmapped_at_{};
};

// A compositing manager draws a window from its own picture, and follows a change of opacity or
// shape only once it has read the change: a frame it draws before then, after the change, still
// shows the window, and the repaint that the grab waits for may be that frame. Drawn into, the
// picture is clear for every frame from then on. Only a window with an alpha channel can be made
// clear; its toolkit draws it anew when the grab is over.
void clear_contents(Display* display, Window window) {
    XGCValues values{};
    values.foreground = 0;
    values.subwindow_mode = IncludeInferiors;
    ErrorTrap trap(display);
    GC gc = XCreateGC(display, window, GCForeground | GCSubwindowMode, &values);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes))
        XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                       static_cast<unsigned>(attributes.height));
    XFreeGC(display, gc);
    trap.finish();
}

// A compositing manager may compose a frame while it presents the one before: the first frame
// that covers the area after the change may have been composed before it. A second change, made
// once that frame is on the screen, brings a frame composed after the first change.
void wait_for_composited_repaint(Display* display, RepaintWatch& watch, const Area& uncovered, Window marked,
                                 const std::vector<Window>& cleared) {
    long mask = NoEventMask;
    {
        XWindowAttributes attributes{};
        ErrorTrap trap(display);
        if (XGetWindowAttributes(display, marked, &attributes)) mask = attributes.your_event_mask;
        XSelectInput(display, marked, mask | PropertyChangeMask);
        if (trap.finish()) return;
    }
    const auto deadline = std::chrono::steady_clock::now() + composited_repaint_cap;
    Area first;
    first.add(uncovered);
    if (watch.wait_until_covered_after_mark(first, marked, deadline)) {
        for (const Window window : cleared) clear_contents(display, window);
        Area second;
        second.add(uncovered);
        watch.wait_until_covered_after_mark(second, marked, deadline);
    }
    watch.remove_mark();
    ErrorTrap trap(display);
    XSelectInput(display, marked, mask);
    trap.finish();
}

}  // namespace

// The shape a window had before it was emptied, to put back afterwards.
struct HiddenWindows::SavedShape {
    Window window = 0;
    bool shaped = false;
    int ordering = Unsorted;
    std::vector<XRectangle> rectangles;
    // Under a compositing manager: whether the opacity was set to 0, and what it was before.
    bool faded = false;
    std::optional<unsigned long> opacity;
};

HiddenWindows::HiddenWindows(Display* display, const Monitor& monitor, std::span<const WindowId> windows)
    : display_(display) {
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
    const Window root = DefaultRootWindow(display);
    std::vector<Window> to_hide;
    std::vector<Window> clearable;  // of to_hide, the program's windows with an alpha channel
    std::vector<Window> frames;
    for (const WindowId id : windows) {
        const auto window = static_cast<Window>(id);
        XWindowAttributes attributes{};
        int x = 0, y = 0;
        Window child = 0;
        {
            ErrorTrap trap(display);
            const bool read = XGetWindowAttributes(display, window, &attributes) &&
                              XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
            if (trap.finish() || !read) continue;
        }
        if (attributes.map_state != IsViewable) continue;
        if (!overlaps(x, y, attributes.width, attributes.height, monitor)) continue;
        to_hide.push_back(window);
        if (attributes.depth == 32) clearable.push_back(window);
        const Window frame = top_level(display, window);
        if (frame != window && frame != 0) to_hide.push_back(frame);
        frames.push_back(frame != 0 ? frame : window);
    }
    if (to_hide.empty()) return;

    Area uncovered;
    for (const Window frame : frames)
        if (const auto rectangle = outer_rectangle(display, frame)) uncovered.add(*rectangle);
    Area grabbed;
    grabbed.add(
        clamped_rectangle(monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height));
    uncovered.intersect(grabbed);

    // A compositing manager draws from the windows' own pictures and may not follow a change
    // of shape; it does follow the opacity it is asked for.
    composited_ = compositing(display);
    RepaintWatch watch(display);
    for (const Window window : to_hide) hide(window);
    if (composited_)
        for (const Window window : clearable) clear_contents(display, window);
    XSync(display, False);
    if (saved_.empty()) return;
    if (!watch.active()) {
        std::this_thread::sleep_for(repaint_cap);
        return;
    }
    if (composited_) {
        wait_for_composited_repaint(display, watch, uncovered,
                                    clearable.empty() ? to_hide.front() : clearable.front(), clearable);
        return;
    }
    // Without a compositing manager the server has painted the desktop's background by now
    // (damage up to here is that painting); only other programs' windows are still to come.
    watch.forget_pending();
    Area below;
    for (const Window window : windows_below(frames))
        if (const auto rectangle = outer_rectangle(display, window)) below.add(*rectangle);
    uncovered.intersect(below);
    if (!uncovered.empty()) watch.wait_until_covered(uncovered);
}

HiddenWindows::~HiddenWindows() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        ErrorTrap trap(display_);
        if (it->shaped) {
            XShapeCombineRectangles(display_, it->window, ShapeBounding, 0, 0, it->rectangles.data(),
                                    static_cast<int>(it->rectangles.size()), ShapeSet, it->ordering);
        } else {
            XShapeCombineMask(display_, it->window, ShapeBounding, 0, 0, None, ShapeSet);
        }
        if (it->faded) {
            if (it->opacity) {
                const unsigned long value = *it->opacity;
                XChangeProperty(display_, it->window, opacity_atom_, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&value), 1);
            } else {
                XDeleteProperty(display_, it->window, opacity_atom_);
            }
        }
        trap.finish();
    }
}

// The viewable windows that paint (children of the root) stacked below the highest of the
// own frames.
std::vector<Window> HiddenWindows::windows_below(const std::vector<Window>& own) {
    std::vector<Window> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ErrorTrap trap(display_);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return out;
    std::size_t highest = 0;
    for (unsigned i = 0; i < count; ++i)
        if (std::ranges::find(own, children[i]) != own.end()) highest = i;
    for (std::size_t i = 0; i < highest; ++i) {
        if (std::ranges::find(own, children[i]) != own.end()) continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
        if (attributes.map_state == IsViewable && attributes.c_class == InputOutput)
            out.push_back(children[i]);
    }
    if (children) XFree(children);
    trap.finish();
    return out;
}

void HiddenWindows::hide(Window window) {
    SavedShape saved{window};
    ErrorTrap trap(display_);
    int bounding = 0, clip = 0, xb = 0, yb = 0, xc = 0, yc = 0;
    unsigned wb = 0, hb = 0, wc = 0, hc = 0;
    XShapeQueryExtents(display_, window, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc);
    if (bounding) {
        int count = 0;
        XRectangle* rectangles =
            XShapeGetRectangles(display_, window, ShapeBounding, &count, &saved.ordering);
        saved.shaped = true;
        if (rectangles) {
            saved.rectangles.assign(rectangles, rectangles + count);
            XFree(rectangles);
        }
    }
    XShapeCombineRectangles(display_, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    if (composited_) fade_out(saved);
    if (!trap.finish()) saved_.push_back(std::move(saved));
}

// Opacity 0 (_NET_WM_WINDOW_OPACITY), remembering what was there.
void HiddenWindows::fade_out(SavedShape& saved) {
    if (opacity_atom_ == None) opacity_atom_ = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, saved.window, opacity_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 1) {
        saved.opacity = *reinterpret_cast<const unsigned long*>(data);
    }
    if (data) XFree(data);
    const unsigned long transparent = 0;
    XChangeProperty(display_, saved.window, opacity_atom_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&transparent), 1);
    saved.faded = true;
}

OwnWindowsWatch::OwnWindowsWatch(Display* display, std::span<const WindowId> windows) : display_(display) {
    int error_base = 0;
    if (!XShapeQueryExtension(display, &shape_event_base_, &error_base)) shape_event_base_ = -1;
    for (const WindowId id : windows) {
        const auto window = static_cast<Window>(id);
        XWindowAttributes attributes{};
        ErrorTrap trap(display);
        if (!XGetWindowAttributes(display, window, &attributes)) {
            trap.finish();
            continue;
        }
        XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask);
        if (shape_event_base_ >= 0) XShapeSelectInput(display, window, ShapeNotifyMask);
        if (!trap.finish()) masks_.emplace_back(window, attributes.your_event_mask);
    }
}

OwnWindowsWatch::~OwnWindowsWatch() {
    for (const auto& [window, mask] : masks_) {
        ErrorTrap trap(display_);
        XSelectInput(display_, window, mask);
        if (shape_event_base_ >= 0) XShapeSelectInput(display_, window, 0);
        trap.finish();
    }
    // What is left of the watch's events is read by nobody.
    shown_meanwhile();
}

bool OwnWindowsWatch::shown_meanwhile() {
    struct Context {
        const OwnWindowsWatch* watch;
    } context{this};
    const auto ours = [](Display*, XEvent* event, XPointer data) -> Bool {
        const auto* watch = reinterpret_cast<const Context*>(data)->watch;
        const bool shape =
            watch->shape_event_base_ >= 0 && event->type == watch->shape_event_base_ + ShapeNotify;
        if (!shape && event->type != MapNotify && event->type != ConfigureNotify &&
            event->type != UnmapNotify && event->type != ReparentNotify && event->type != GravityNotify &&
            event->type != CirculateNotify && event->type != DestroyNotify)
            return False;
        const Window window =
            shape ? reinterpret_cast<const XShapeEvent*>(event)->window : event->xany.window;
        return std::ranges::any_of(watch->masks_,
                                   [window](const auto& entry) { return entry.first == window; });
    };
    bool shown = false;
    XEvent event;
    while (XCheckIfEvent(display_, &event, ours, reinterpret_cast<XPointer>(&context))) {
        if (event.type == MapNotify) shown = true;
        if (event.type == shape_event_base_ + ShapeNotify) {
            const auto& change = reinterpret_cast<const XShapeEvent&>(event);
            // The grab's own emptying of the shape shows nothing.
            if (change.kind == ShapeBounding && (!change.shaped || (change.width > 0 && change.height > 0)))
                shown = true;
        }
    }
    return shown;
}

void settle_unmapped(Display* grabbing, const Monitor& monitor, std::span<const WindowId> shown) {
    UnmappedWindows::instance().settle(grabbing, monitor, shown);
}

}  // namespace platform::x11

namespace platform {

void own_window_unmapping(WindowId window) {
    x11::UnmappedWindows::instance().unmapping(static_cast<Window>(window));
}

}  // namespace platform
