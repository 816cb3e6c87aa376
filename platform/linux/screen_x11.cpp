// The screen over X11. Monitors come from XRandR's monitor list (the same list that lets a test
// split one screen into heads), work areas from the window manager's _NET_WORKAREA; the grab reads the root
// window through XShm where the server offers it. The program's own windows are kept out of the grab by
// giving them an empty shape for the moment of the grab: they stay mapped, so neither GTK nor the window
// manager sees them go, and the windows below are exposed and repaint.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>

#include "platform/linux/pixel_channel.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/screen.hpp"

namespace platform {
namespace {

using x11::ErrorTrap;

// Time for the exposed windows below to repaint before the pixels are read.
constexpr std::chrono::milliseconds repaint_wait{60};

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
};

class HiddenWindows {
  public:
    HiddenWindows(Display* display, const Monitor& monitor, std::span<const WindowId> windows)
        : display_(display) {
        int event_base = 0, error_base = 0;
        if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
        const Window root = DefaultRootWindow(display);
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
            hide(window);
            if (const Window frame = top_level(window); frame != window && frame != 0) hide(frame);
        }
        if (!saved_.empty()) {
            XSync(display, False);
            std::this_thread::sleep_for(repaint_wait);
        }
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
            trap.finish();
        }
    }

    HiddenWindows(const HiddenWindows&) = delete;
    HiddenWindows& operator=(const HiddenWindows&) = delete;

  private:
    // The ancestor that is a child of the root: the window manager's frame, or the window itself.
    Window top_level(Window window) {
        ErrorTrap trap(display_);
        Window current = window;
        for (int depth = 0; depth < 16; ++depth) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display_, current, &root, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == root || parent == 0) return trap.finish() ? 0 : current;
            current = parent;
        }
        return 0;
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
        if (!trap.finish()) saved_.push_back(std::move(saved));
    }

    Display* display_;
    std::vector<SavedShape> saved_;
};

RgbaImage to_rgba(XImage* image) {
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(image->width);
    out.height = static_cast<std::uint32_t>(image->height);
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    const x11::PixelChannel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    for (int y = 0; y < image->height; ++y) {
        std::uint8_t* dst = out.pixels.data() + std::size_t(y) * out.width * 4;
        if (fast) {
            const auto* src =
                reinterpret_cast<const std::uint8_t*>(image->data + std::size_t(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) {
                dst[4 * x] = src[4 * x + 2];
                dst[4 * x + 1] = src[4 * x + 1];
                dst[4 * x + 2] = src[4 * x];
                dst[4 * x + 3] = 255;
            }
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

std::expected<RgbaImage, std::string> grab_shm(Display* display, const Monitor& m, bool& unavailable) {
    unavailable = true;
    if (!XShmQueryExtension(display)) return std::unexpected("no XShm");
    const int screen = DefaultScreen(display);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, nullptr, &info, m.size.width, m.size.height);
    if (!image) return std::unexpected("no XShm image");
    info.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (info.shmid < 0) {
        XDestroyImage(image);
        return std::unexpected("no shared memory");
    }
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    std::optional<std::string> error;
    bool attached = false;
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
        ErrorTrap trap(display);
        attached = XShmAttach(display, &info);
        error = trap.finish();
        attached = attached && !error;
    }
    // Marked for removal at once, so that the segment cannot outlive the grab.
    shmctl(info.shmid, IPC_RMID, nullptr);
    std::expected<RgbaImage, std::string> result = std::unexpected("XShm not usable");
    if (attached) {
        unavailable = false;
        ErrorTrap trap(display);
        const bool read =
            XShmGetImage(display, DefaultRootWindow(display), image, m.position.x, m.position.y, AllPlanes);
        error = trap.finish();
        if (read && !error) {
            result = to_rgba(image);
        } else {
            result = std::unexpected(
                fmt::format("the screen could not be read: {}", error.value_or("XShmGetImage failed")));
        }
        ErrorTrap detach(display);
        XShmDetach(display, &info);
        detach.finish();
    }
    image->data = nullptr;
    XDestroyImage(image);
    if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    return result;
}

// The desktop's work area (_NET_WORKAREA of the first desktop) if the window manager publishes one.
struct Area {
    long x = 0, y = 0, width = 0, height = 0;
};

std::optional<Area> net_workarea(Display* display) {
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
    std::optional<Area> area;
    if (format == 32 && count >= 4) {
        // Xlib hands 32-bit items over as longs.
        const auto* values = reinterpret_cast<const long*>(data);
        area = Area{values[0], values[1], values[2], values[3]};
    }
    XFree(data);
    return area;
}

// The part of the monitor inside the desktop's work area; the whole monitor when they do not meet.
void set_work_area(Monitor& m, const std::optional<Area>& area) {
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

std::expected<RgbaImage, std::string> grab_plain(Display* display, const Monitor& m) {
    ErrorTrap trap(display);
    XImage* image = XGetImage(display, DefaultRootWindow(display), m.position.x, m.position.y, m.size.width,
                              m.size.height, AllPlanes, ZPixmap);
    const auto error = trap.finish();
    if (!image || error) {
        if (image) XDestroyImage(image);
        return std::unexpected(
            fmt::format("the screen could not be read: {}", error.value_or("XGetImage failed")));
    }
    RgbaImage out = to_rgba(image);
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
        HiddenWindows hidden(display, monitor, exclude);
        bool unavailable = false;
        auto image = grab_shm(display, monitor, unavailable);
        if (unavailable) image = grab_plain(display, monitor);
        return image;
    }
};

}  // namespace

std::unique_ptr<Screen> make_x11_screen() {
    return std::make_unique<X11Screen>();
}

}  // namespace platform
