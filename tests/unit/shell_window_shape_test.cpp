#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "shell/window_shape.hpp"

using shell::WindowShape;
using shell::detail::checked_shape;
using shell::detail::PixelRect;
using shell::detail::shape_rects;

namespace {

// The rounded rectangle by its definition: a point is inside when it is inside the rectangle and,
// in a corner square, within the radius of that corner's centre.
bool inside(const WindowShape& s, double px, double py) {
    const double r = std::min({s.radius, s.width / 2, s.height / 2});
    if (px < s.x || px > s.x + s.width || py < s.y || py > s.y + s.height) return false;
    const double cx = std::clamp(px, s.x + r, s.x + s.width - r);
    const double cy = std::clamp(py, s.y + r, s.y + s.height - r);
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
}

std::set<std::pair<int, int>> pixels_of(const std::vector<PixelRect>& rects) {
    std::set<std::pair<int, int>> out;
    for (const auto& r : rects)
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                EXPECT_TRUE(out.emplace(x, y).second) << "overlap at " << x << "," << y;
    return out;
}

}  // namespace

TEST(WindowShape, SmallCornersRowByRow) {
    EXPECT_EQ(shape_rects({0, 0, 10, 6, 0}), (std::vector<PixelRect>{{0, 0, 10, 6}}));
    // Radius 3: only the outermost row at each end loses its corner pixels.
    EXPECT_EQ(shape_rects({0, 0, 20, 10, 3}),
              (std::vector<PixelRect>{{1, 0, 18, 1}, {0, 1, 20, 8}, {1, 9, 18, 1}}));
}

TEST(WindowShape, EveryPixelCentreInsideAndNoOther) {
    const WindowShape cases[] = {
        {3.5, 3.5, 421, 207.25, 12},  // a panel's border box
        {-0.5, -0.5, 429, 650, 16},   // the same grown by a 4 px ring
        {0, 0, 10, 4, 100},           // a radius beyond half the side: a pill
        {5, 7, 1, 1, 0.5},
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(testing::Message() << shape.x << "," << shape.y << " " << shape.width << "x"
                                        << shape.height << " r" << shape.radius);
        const auto rects = shape_rects(shape);
        const auto pixels = pixels_of(rects);
        std::size_t expected = 0;
        for (int y = static_cast<int>(std::floor(shape.y)) - 1; y <= shape.y + shape.height + 1; ++y)
            for (int x = static_cast<int>(std::floor(shape.x)) - 1; x <= shape.x + shape.width + 1; ++x) {
                const bool in = inside(shape, x + 0.5, y + 0.5);
                expected += in;
                ASSERT_EQ(pixels.contains({x, y}), in) << "pixel " << x << "," << y;
            }
        EXPECT_EQ(pixels.size(), expected);
        // One rectangle per corner row and one for the middle, however large the shape.
        EXPECT_LE(rects.size(), 2 * (static_cast<std::size_t>(std::ceil(shape.radius)) + 1) + 1);
    }
}

TEST(WindowShape, CornersAreCut) {
    const auto pixels = pixels_of(shape_rects({0, 0, 428, 300, 10.5}));
    for (auto corner : {std::pair{0, 0}, {427, 0}, {0, 299}, {427, 299}, {2, 1}, {425, 298}})
        EXPECT_FALSE(pixels.contains(corner)) << corner.first << "," << corner.second;
    for (auto edge : {std::pair{10, 0}, {0, 10}, {214, 150}, {427, 150}, {214, 299}})
        EXPECT_TRUE(pixels.contains(edge)) << edge.first << "," << edge.second;
}

TEST(WindowShape, RefusesWhatIsNoShape) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const WindowShape refused[] = {
        {nan, 0, 10, 10, 0}, {0, 0, inf, 10, 0},   {0, 0, 10, 10, nan}, {0, 0, 0, 10, 0},
        {0, 0, 10, -1, 0},   {0, 0, 40000, 10, 0}, {0, 0, 10, 10, -1},  {-40000, 0, 10, 10, 0},
    };
    for (const auto& shape : refused)
        EXPECT_FALSE(checked_shape(shape).has_value())
            << shape.x << "," << shape.y << " " << shape.width << "x" << shape.height << " r" << shape.radius;
    EXPECT_TRUE(checked_shape({-3, 2.5, 32767, 1, 1e6}).has_value());
}
