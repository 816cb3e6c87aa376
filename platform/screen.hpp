#pragma once
// The screen as the capture flow needs it: the pointer, the monitors, and a grab of one monitor.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/rgba_image.hpp"

namespace platform {

using WindowId = std::uint64_t;

struct Point {
    double x = 0;
    double y = 0;
};

// A monitor's area on the desktop in physical pixels.
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Screen {
  public:
    virtual ~Screen() = default;
    virtual std::expected<Point, std::string> cursor_position() = 0;
    // None when the point lies outside every monitor; an error when the monitors cannot be read.
    virtual std::expected<std::optional<Monitor>, std::string> monitor_at(std::int32_t x, std::int32_t y) = 0;
    // An opaque image of the monitor's whole area. The windows in `exclude` (the program's own
    // overlay and selection) do not appear in it.
    virtual std::expected<RgbaImage, std::string> grab(const Monitor& monitor,
                                                       std::span<const WindowId> exclude) = 0;
};

// The X11 screen of $DISPLAY. Safe to call from any thread: each thread gets its own connection.
std::unique_ptr<Screen> make_x11_screen();

}  // namespace platform
