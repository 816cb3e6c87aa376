// The screen as the shell reads it: the pointer and the monitors, with the scale the pages render
// at.
#include <gdk/gdk.h>

#include <memory>
#include <optional>
#include <vector>

#include "shell/app.hpp"
#include "shell/linux/window_parts.hpp"

namespace shell {

namespace detail {

// The screen reader that the grab uses too. It keeps no state of its own (each thread has its own
// X connection), so one for the process will do.
platform::Screen& screen() {
    static const std::unique_ptr<platform::Screen> reader = platform::make_x11_screen();
    return *reader;
}

int gdk_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* first = display ? gdk_display_get_monitor(display, 0) : nullptr;
    return first ? gdk_monitor_get_scale_factor(first) : 1;
}

std::expected<std::vector<Monitor>, Error> screen_monitors() {
    auto all = screen().monitors();
    if (!all) return std::unexpected(Error(all.error()));
    const double scale = gdk_scale() * detail::text_scale();
    for (Monitor& m : *all) m.scale_factor = scale;
    return std::move(*all);
}

}  // namespace detail

std::expected<PhysicalPosition, Error> App::cursor_position() const {
    auto position = detail::screen().cursor_position();
    if (!position) return std::unexpected(Error(position.error()));
    return PhysicalPosition{static_cast<std::int32_t>(position->x), static_cast<std::int32_t>(position->y)};
}

std::expected<std::vector<Monitor>, Error> App::monitors() const {
    return detail::screen_monitors();
}

std::expected<std::optional<Monitor>, Error> App::monitor_from_point(double x, double y) const {
    auto all = monitors();
    if (!all) return std::unexpected(all.error());
    for (const auto& m : *all) {
        if (x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<double>(m.size.width) &&
            y < m.position.y + static_cast<double>(m.size.height))
            return std::optional<Monitor>(m);
    }
    return std::optional<Monitor>{};
}

}  // namespace shell
