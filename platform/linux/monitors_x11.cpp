// The monitors of the X11 screen: XRandR's monitor list (the same list that lets a test split one
// screen into heads), with the work areas from the window manager's _NET_WORKAREA.
#include <algorithm>
#include <optional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/screen_x11_parts.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/screen.hpp"

namespace platform::x11 {
namespace {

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

}  // namespace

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

}  // namespace platform::x11
