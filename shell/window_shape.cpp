/*
 * Checks a rounded rectangle given in fractional numbers and turns it into whole-pixel rectangles.
 * The check comes first, since the conversion casts to 32-bit integers and tests nothing itself.
 * The conversion walks the rows from top to bottom, finds the first and last column of each, and
 * lets a row with the same extent as the one above extend that rectangle.
 */
#include "shell/window_shape.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace shell::detail {

std::expected<WindowShape, std::string> checked_shape(const WindowShape& shape) {
    // Must come before the range checks: a NaN compares false with everything and would pass them
    // all.
    for (double v : {shape.x, shape.y, shape.width, shape.height, shape.radius})
        if (!std::isfinite(v)) return std::unexpected(std::string("shape values must be finite numbers"));
    if (shape.width <= 0 || shape.height <= 0 || shape.width > kMaxShapeSide || shape.height > kMaxShapeSide)
        return std::unexpected(
            fmt::format("shape size {}x{} outside 0..{}", shape.width, shape.height, kMaxShapeSide));
    if (shape.x < -kMaxShapeSide || shape.y < -kMaxShapeSide || shape.x > kMaxShapeSide ||
        shape.y > kMaxShapeSide)
        return std::unexpected(
            fmt::format("shape position {},{} outside ±{}", shape.x, shape.y, kMaxShapeSide));
    if (shape.radius < 0) return std::unexpected(std::string("shape radius below 0"));
    return shape;
}

std::vector<PixelRect> shape_rects(const WindowShape& shape) {
    const double left = shape.x, top = shape.y, right = shape.x + shape.width,
                 bottom = shape.y + shape.height;
    const double r = std::min({shape.radius, shape.width / 2, shape.height / 2});
    const auto first_row = static_cast<std::int32_t>(std::floor(top));
    const auto end_row = static_cast<std::int32_t>(std::ceil(bottom));
    std::vector<PixelRect> rects;
    for (std::int32_t row = first_row; row < end_row; ++row) {
        // A row is judged at its centre line, so one that the shape covers only above or below
        // that line is left out.
        const double cy = row + 0.5;
        if (cy < top || cy > bottom) continue;
        // How far the row's ends move in from the straight sides at a corner.
        double inset = 0;
        // Distance into the corner band, 0 between the bands. For a 10x10 shape at 0,0 with radius
        // 3, row 0 has dy 2.5 and inset 1.34, giving columns 1 to 8; row 1 has inset 0.40 and
        // already spans 0 to 9, so rows 1 to 8 become one rectangle.
        const double dy = std::max({top + r - cy, cy - (bottom - r), 0.0});
        if (dy > 0) inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
        const auto from = static_cast<std::int32_t>(std::ceil(left + inset - 0.5));
        const auto to = static_cast<std::int32_t>(std::floor(right - inset - 0.5));  // last column
        // A span too narrow to hold a column's centre yields no pixels.
        if (to < from) continue;
        PixelRect span{from, row, to - from + 1, 1};
        if (!rects.empty()) {
            PixelRect& last = rects.back();
            if (last.x == span.x && last.width == span.width && last.y + last.height == row) {
                ++last.height;
                continue;
            }
        }
        rects.push_back(span);
    }
    return rects;
}

}  // namespace shell::detail
