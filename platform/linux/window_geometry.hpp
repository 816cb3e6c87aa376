#pragma once
// The geometry that a window can be given on an X server. The core protocol carries a window's
// position as 16 bits signed and its sides as 16 bits unsigned, Xlib cuts wider values to their
// low 16 bits (70000 arrives as 4464, x 40000 as -25536), and the server refuses a side of 0. The
// toolkit makes no window wider or taller than 32767 pixels, the largest coordinate of the
// server's own boxes, so the sides stop there.
#include <algorithm>
#include <cstdint>

namespace platform::x11 {

inline constexpr std::int32_t kSideLimit = 32767;

struct WindowGeometry {
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The nearest geometry the server takes: positions held within -32768..32767, sides within
// 1..32767. Nothing wraps.
constexpr WindowGeometry server_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                         std::uint32_t height) {
    constexpr std::int32_t low = INT16_MIN, high = INT16_MAX;
    const auto side = [](std::uint32_t v) {
        return std::clamp<std::uint32_t>(v, 1, static_cast<std::uint32_t>(kSideLimit));
    };
    return {std::clamp(x, low, high), std::clamp(y, low, high), side(width), side(height)};
}

}  // namespace platform::x11
