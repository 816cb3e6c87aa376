#pragma once
// The screen: the pointer, the monitors with their work areas, and a grab of one monitor. The one
// reader of these for the whole program: the capture flow grabs with it and the shell places its
// windows and answers the pages with it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rgba_image.hpp"

namespace platform {

using WindowId = std::uint64_t;

struct Point {
    double x = 0;
    double y = 0;
};

// A place on the desktop in physical pixels.
struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// An extent in physical pixels.
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A monitor on the desktop, in physical pixels. The work area is the part of it that the window
// manager leaves to windows (panels excluded); without a published work area it is the whole
// monitor.
struct Monitor {
    Position position;
    Size size;
    Position work_area_position;
    Size work_area_size;
    std::optional<std::string> name;
    // Physical pixels per logical pixel. The screen itself does not know it: the toolkit that draws
    // the windows fills it in (1 until then).
    double scale_factor = 1.0;
};

class Screen {
  public:
    virtual ~Screen() = default;
    [[nodiscard]] virtual std::expected<Point, std::string> cursor_position() = 0;
    // Every monitor, with its work area; an error when the monitors cannot be read.
    [[nodiscard]] virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
    // None when the point lies outside every monitor; an error when the monitors cannot be read.
    // The work area is not read here.
    [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> monitor_at(std::int32_t x,
                                                                                        std::int32_t y) = 0;
    // An opaque image of the monitor's whole area. The windows in `exclude` (the program's own
    // overlay and selection) do not appear in it.
    [[nodiscard]] virtual std::expected<RgbaImage, std::string> grab(const Monitor& monitor,
                                                                     std::span<const WindowId> exclude) = 0;
};

// To be called just before one of the program's own windows is unmapped. For a moment afterwards
// the screen may still show the window's last frame: a compositing manager draws the change on its
// next frame, and without one the windows below repaint only when their programs draw. A grab in
// that moment waits until the area has been drawn anew.
void own_window_unmapping(WindowId window);

// The X11 screen of $DISPLAY. Safe to call from any thread: each thread gets its own connection.
std::unique_ptr<Screen> make_x11_screen();

}  // namespace platform
