#pragma once
// A window's rounded-rectangle shape as whole-pixel rows, the form X's shape extension takes. Pure
// arithmetic, so that the corners can be checked without a display.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "shell/window.hpp"

namespace shell::detail {

struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The largest shape side that is taken: X keeps window sizes in 16 bits.
inline constexpr double kMaxShapeSide = 32767;

// The shape as a page sent it, or why it cannot be one: every number finite, the sides positive
// and at most kMaxShapeSide, the corner not below 0, the position inside X's 16-bit range.
[[nodiscard]] std::expected<WindowShape, std::string> checked_shape(const WindowShape& shape);

// The pixels whose centres lie inside the rounded rectangle, as rectangles from top to bottom; rows
// with the same extent share one rectangle. The radius is cut to half the shorter side: one
// rectangle per corner row and one for the straight middle.
std::vector<PixelRect> shape_rects(const WindowShape& shape);

}  // namespace shell::detail
