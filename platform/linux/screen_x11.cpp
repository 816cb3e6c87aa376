// The screen over X11. Monitors come from XRandR's monitor list (the same list that lets a test
// split one screen into heads), work areas from the window manager's _NET_WORKAREA; the grab reads
// the root window through XShm where the server offers it. The program's own windows are kept out
// of the grab without unmapping them, so neither GTK nor the window manager sees them go (see
// HiddenWindows).
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>

#include "platform/linux/pixel_channel.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/screen.hpp"

namespace platform {
namespace {

using x11::ErrorTrap;

// The longest wait for the windows below to repaint once the own windows are out of the way.
constexpr std::chrono::milliseconds repaint_cap{60};
// An own window unmapped longer ago than this has been drawn over on any working desktop.
constexpr std::chrono::milliseconds unmapped_settle_limit{500};

bool overlaps(int x, int y, int w, int h, const Monitor& m) {
    const long right = static_cast<long>(m.position.x) + m.size.width;
    const long bottom = static_cast<long>(m.position.y) + m.size.height;
    return x < right && x + w > m.position.x && y < bottom && y + h > m.position.y;
}

// The shape a window had before it was emptied, to put back afterwards.
struct SavedShape {
    Window window = 0;
    bool shaped = false;
    int ordering = Unsorted;
    std::vector<XRectangle> rectangles;
    // Under a compositing manager: whether the opacity was set to 0, and what it was before.
    bool faded = false;
    std::optional<unsigned long> opacity;
};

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

  private:
    Display* display_;
    int event_base_ = 0;
    Damage damage_ = 0;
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

// The program's own windows are given an empty shape (and, under a compositing manager, opacity
// 0) for the moment of the grab, and the grab waits until what lay below them shows again: the
// server paints the desktop's background at once; other programs' windows repaint when they get
// their Expose, and a compositing manager draws a new frame. Both show as damage on the root, so the wait
// ends when damage has covered the uncovered area that needs it, or after `repaint_cap`.
class HiddenWindows {
  public:
    HiddenWindows(Display* display, const Monitor& monitor, std::span<const WindowId> windows)
        : display_(display) {
        int event_base = 0, error_base = 0;
        if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
        const Window root = DefaultRootWindow(display);
        std::vector<Window> to_hide;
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
            const Window frame = top_level(display, window);
            if (frame != window && frame != 0) to_hide.push_back(frame);
            frames.push_back(frame != 0 ? frame : window);
        }
        if (to_hide.empty()) return;

        Area uncovered;
        for (const Window frame : frames)
            if (const auto rectangle = outer_rectangle(display, frame)) uncovered.add(*rectangle);
        Area grabbed;
        grabbed.add(clamped_rectangle(monitor.position.x, monitor.position.y, monitor.size.width,
                                      monitor.size.height));
        uncovered.intersect(grabbed);

        // A compositing manager draws from the windows' own pictures and may not follow a change
        // of shape; it does follow the opacity it is asked for.
        composited_ = compositing(display);
        RepaintWatch watch(display);
        for (const Window window : to_hide) hide(window);
        XSync(display, False);
        if (saved_.empty()) return;
        if (!watch.active()) {
            std::this_thread::sleep_for(repaint_cap);
            return;
        }
        if (composited_) {
            watch.wait_until_covered(uncovered);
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

    ~HiddenWindows() {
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

    HiddenWindows(const HiddenWindows&) = delete;
    HiddenWindows& operator=(const HiddenWindows&) = delete;

  private:
    // The viewable windows that paint (children of the root) stacked below the highest of the
    // own frames.
    std::vector<Window> windows_below(const std::vector<Window>& own) {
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

    void hide(Window window) {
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
    void fade_out(SavedShape& saved) {
        if (opacity_atom_ == None) opacity_atom_ = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, saved.window, opacity_atom_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 1) {
            saved.opacity = *reinterpret_cast<const unsigned long*>(data);
        }
        if (data) XFree(data);
        const unsigned long transparent = 0;
        XChangeProperty(display_, saved.window, opacity_atom_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&transparent), 1);
        saved.faded = true;
    }

    Display* display_;
    bool composited_ = false;
    Atom opacity_atom_ = None;
    std::vector<SavedShape> saved_;
};

// One row of 32-bit little-endian pixels with red in bits 16-23, green in 8-15 and blue in 0-7 (the
// usual 24-bit screen) into RGBA, four pixels at a time where the machine's order allows it.
void bgrx_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    std::size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        using Pixels = std::uint32_t __attribute__((vector_size(16)));
        for (; x + 4 <= count; x += 4) {
            Pixels pixels;
            std::memcpy(&pixels, src + 4 * x, sizeof pixels);
            const Pixels rgba =
                ((pixels >> 16) & 0xffu) | (pixels & 0xff00u) | ((pixels & 0xffu) << 16) | 0xff000000u;
            std::memcpy(dst + 4 * x, &rgba, sizeof rgba);
        }
    }
    for (; x < count; ++x) {
        dst[4 * x] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x];
        dst[4 * x + 3] = 255;
    }
}

// Maps in the whole pages of a fresh buffer in one call instead of one fault per page, where the
// kernel offers it; the contents stay as they are.
void map_in(std::uint8_t* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    // Advice only: a kernel without it leaves the pages to be faulted in one by one.
    if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The pixels of an image of the given size, made ready on another thread. A whole monitor's worth
// is mapped fresh for every grab (large buffers go back to the system when freed), and faulting in
// its pages costs about as much as the rest of the grab: they are mapped in while the windows
// below repaint and the server copies the screen.
class PixelsAhead {
  public:
    explicit PixelsAhead(const Size& size) : bytes_(std::size_t{size.width} * size.height * 4) {
        try {
            thread_ = std::thread([this] {
                try {
                    pixels_.reserve(bytes_);
                    map_in(pixels_.data(), bytes_);
                    pixels_.resize(bytes_);
                } catch (...) {
                    // take() tries again on the grabbing thread, where a failure is reported.
                }
            });
        } catch (...) {
            // No thread: take() makes them itself.
        }
    }
    ~PixelsAhead() {
        if (thread_.joinable()) thread_.join();
    }
    PixelsAhead(const PixelsAhead&) = delete;
    PixelsAhead& operator=(const PixelsAhead&) = delete;

    // The pixels, zeroed, for an image of `bytes` bytes.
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

RgbaImage to_rgba(XImage* image, PixelsAhead& pixels) {
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(image->width);
    out.height = static_cast<std::uint32_t>(image->height);
    out.pixels = pixels.take(std::size_t{out.width} * out.height * 4);
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    const x11::PixelChannel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    for (int y = 0; y < image->height; ++y) {
        std::uint8_t* dst = out.pixels.data() + std::size_t(y) * out.width * 4;
        if (fast) {
            const auto* src =
                reinterpret_cast<const std::uint8_t*>(image->data + std::size_t(y) * image->bytes_per_line);
            bgrx_to_rgba(src, dst, out.width);
        } else {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                dst[4 * x] = red(pixel);
                dst[4 * x + 1] = green(pixel);
                dst[4 * x + 2] = blue(pixel);
                dst[4 * x + 3] = 255;
            }
        }
    }
    return out;
}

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
    ~ShmGrab() {
        std::lock_guard lock(mutex_);
        release();
    }
    ShmGrab(const ShmGrab&) = delete;
    ShmGrab& operator=(const ShmGrab&) = delete;

    // `unavailable` when XShm cannot be used here and the caller reads the screen without it.
    std::expected<RgbaImage, std::string> grab(const Monitor& m, PixelsAhead& pixels, bool& unavailable) {
        std::lock_guard lock(mutex_);
        unavailable = true;
        if (!connection_) connection_.emplace();
        Display* display = connection_->get();
        if (!display) return std::unexpected(x11::no_display_text());
        if (!XShmQueryExtension(display)) return std::unexpected("no XShm");
        if (!image_ || image_->width != static_cast<int>(m.size.width) ||
            image_->height != static_cast<int>(m.size.height)) {
            release();
            if (auto failed = attach(display, m)) return std::unexpected(std::move(*failed));
        }
        unavailable = false;
        ErrorTrap trap(display);
        const bool read =
            XShmGetImage(display, DefaultRootWindow(display), image_, m.position.x, m.position.y, AllPlanes);
        const auto error = trap.finish();
        if (!read || error)
            return std::unexpected(
                fmt::format("the screen could not be read: {}", error.value_or("XShmGetImage failed")));
        return to_rgba(image_, pixels);
    }

  private:
    // A segment for the monitor's size, attached to the server; the failure's text otherwise.
    std::optional<std::string> attach(Display* display, const Monitor& m) {
        const int screen = DefaultScreen(display);
        info_ = XShmSegmentInfo{};
        // The image keeps a pointer to `info_`, which therefore lives as long as it.
        XImage* image =
            XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                            nullptr, &info_, m.size.width, m.size.height);
        if (!image) return "no XShm image";
        info_.shmid =
            shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            XDestroyImage(image);
            return "no shared memory";
        }
        info_.shmaddr = image->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        bool attached = false;
        if (info_.shmaddr != reinterpret_cast<char*>(-1)) {
            ErrorTrap trap(display);
            attached = XShmAttach(display, &info_);
            attached = !trap.finish() && attached;
        }
        // Marked for removal at once, so that the segment cannot outlive the process.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            image->data = nullptr;
            XDestroyImage(image);
            if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
            info_ = XShmSegmentInfo{};
            return "XShm not usable";
        }
        image_ = image;
        return std::nullopt;
    }

    void release() {
        if (!image_) return;
        Display* display = connection_->get();
        ErrorTrap detach(display);
        XShmDetach(display, &info_);
        detach.finish();
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
        shmdt(info_.shmaddr);
        info_ = XShmSegmentInfo{};
    }

    std::mutex mutex_;
    std::optional<KeptConnection> connection_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
};

// The desktop's work area (_NET_WORKAREA of the first desktop) if the window manager publishes one.
struct WorkArea {
    long x = 0, y = 0, width = 0, height = 0;
};

std::optional<WorkArea> net_workarea(Display* display) {
    const Atom workarea = XInternAtom(display, "_NET_WORKAREA", True);
    if (workarea == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), workarea, 0, 4, False,
                                          XA_CARDINAL, &type, &format, &count, &after, &data);
    if (trap.finish() || status != Success || !data) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::optional<WorkArea> area;
    if (format == 32 && count >= 4) {
        // Xlib hands 32-bit items over as longs.
        const auto* values = reinterpret_cast<const long*>(data);
        area = WorkArea{values[0], values[1], values[2], values[3]};
    }
    XFree(data);
    return area;
}

// The part of the monitor inside the desktop's work area; the whole monitor when they do not meet.
void set_work_area(Monitor& m, const std::optional<WorkArea>& area) {
    m.work_area_position = m.position;
    m.work_area_size = m.size;
    if (!area) return;
    // The server's values are 32-bit, so these sums cannot overflow a 64-bit long.
    const long left = std::max<long>(m.position.x, area->x);
    const long top = std::max<long>(m.position.y, area->y);
    const long right = std::min<long>(long{m.position.x} + m.size.width, area->x + area->width);
    const long bottom = std::min<long>(long{m.position.y} + m.size.height, area->y + area->height);
    if (left >= right || top >= bottom) return;
    m.work_area_position = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
    m.work_area_size = {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// XRandR's monitor list (1.5 and later): it also has the monitors defined without an output, as on a
// virtual screen split into heads. Without it the screen is the one monitor. Names and work areas
// cost round trips and are read only `with_details`.
std::expected<std::vector<Monitor>, std::string> read_monitors(Display* display, bool with_details) {
    std::vector<Monitor> out;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5)) {
        const int screen = DefaultScreen(display);
        Monitor whole;
        whole.size = {static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                      static_cast<std::uint32_t>(DisplayHeight(display, screen))};
        out.push_back(whole);
    } else {
        int count = 0;
        ErrorTrap trap(display);
        XRRMonitorInfo* infos = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        const auto error = trap.finish();
        if (!infos || error) {
            if (infos) XRRFreeMonitors(infos);
            return std::unexpected(error.value_or("XRRGetMonitors failed"));
        }
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& info = infos[i];
            Monitor m;
            m.position = {info.x, info.y};
            m.size = {static_cast<std::uint32_t>(std::max(info.width, 0)),
                      static_cast<std::uint32_t>(std::max(info.height, 0))};
            if (with_details) {
                ErrorTrap name_trap(display);
                if (char* name = XGetAtomName(display, info.name)) {
                    m.name = name;
                    XFree(name);
                }
                name_trap.finish();
            }
            out.push_back(std::move(m));
        }
        XRRFreeMonitors(infos);
    }
    const auto area = with_details ? net_workarea(display) : std::nullopt;
    for (Monitor& m : out) set_work_area(m, area);
    return out;
}

std::expected<RgbaImage, std::string> grab_plain(Display* display, const Monitor& m, PixelsAhead& pixels) {
    ErrorTrap trap(display);
    XImage* image = XGetImage(display, DefaultRootWindow(display), m.position.x, m.position.y, m.size.width,
                              m.size.height, AllPlanes, ZPixmap);
    const auto error = trap.finish();
    if (!image || error) {
        if (image) XDestroyImage(image);
        return std::unexpected(
            fmt::format("the screen could not be read: {}", error.value_or("XGetImage failed")));
    }
    RgbaImage out = to_rgba(image, pixels);
    XDestroyImage(image);
    return out;
}

class X11Screen final : public Screen {
  public:
    std::expected<Point, std::string> cursor_position() override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        ErrorTrap trap(display);
        const bool same_screen =
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        if (const auto error = trap.finish()) return std::unexpected(*error);
        if (!same_screen) return std::unexpected("the pointer is on another screen");
        return Point{static_cast<double>(rx), static_cast<double>(ry)};
    }

    std::expected<std::vector<Monitor>, std::string> monitors() override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        return read_monitors(display, true);
    }

    std::expected<std::optional<Monitor>, std::string> monitor_at(std::int32_t x, std::int32_t y) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        auto all = read_monitors(display, false);
        if (!all) return std::unexpected(all.error());
        for (const Monitor& m : *all) {
            if (m.size.width == 0 || m.size.height == 0) continue;
            if (x >= m.position.x && y >= m.position.y &&
                static_cast<long>(x) < static_cast<long>(m.position.x) + m.size.width &&
                static_cast<long>(y) < static_cast<long>(m.position.y) + m.size.height) {
                return m;
            }
        }
        return std::optional<Monitor>{};
    }

    std::expected<RgbaImage, std::string> grab(const Monitor& monitor,
                                               std::span<const WindowId> exclude) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        if (monitor.size.width == 0 || monitor.size.height == 0)
            return std::unexpected("the monitor has no area");
        PixelsAhead pixels(monitor.size);
        UnmappedWindows::instance().settle(display, monitor, exclude);
        HiddenWindows hidden(display, monitor, exclude);
        bool unavailable = false;
        auto image = shm_.grab(monitor, pixels, unavailable);
        if (unavailable) image = grab_plain(display, monitor, pixels);
        return image;
    }

  private:
    ShmGrab shm_;
};

}  // namespace

void own_window_unmapping(WindowId window) {
    UnmappedWindows::instance().unmapping(static_cast<Window>(window));
}

std::unique_ptr<Screen> make_x11_screen() {
    return std::make_unique<X11Screen>();
}

}  // namespace platform
