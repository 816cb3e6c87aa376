/*
 * Checks that server_geometry limits a requested placement to positions from -32768 to 32767 and
 * sides from 1 to 32767, leaving values inside those ranges alone.
 */
#include <gtest/gtest.h>

#include "platform/linux/window_geometry.hpp"

namespace platform::x11 {
// GoogleTest finds this through the type's own namespace and prints readable numbers when a
// comparison fails.
void PrintTo(const WindowGeometry& g, std::ostream* out) {
    *out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}
}  // namespace platform::x11

namespace {

using platform::x11::server_geometry;
using platform::x11::WindowGeometry;

// What a placement asks for and what the X server is asked for: held at the limits, never wrapped
// to the low 16 bits.
TEST(WindowGeometry, PositionsAndSidesAreHeldWithinWhatTheServerTakes) {
    // Cutting to 16 bits would turn a side of 70000 into 4464, one of 65536 into 0 and a position
    // of 40000 into -25536; the rows expect the nearest limit instead.
    const struct {
        const char* name;
        WindowGeometry asked;
        WindowGeometry sent;
    } cases[] = {
        {"an ordinary placement", {2000, -120, 640, 360}, {2000, -120, 640, 360}},
        {"sides of 0 become 1", {10, 20, 0, 0}, {10, 20, 1, 1}},
        {"the largest values taken as they are",
         {32767, -32768, 32767, 32767},
         {32767, -32768, 32767, 32767}},
        {"sides past 16 bits", {0, 0, 70000, 65536}, {0, 0, 32767, 32767}},
        {"sides past the toolkit's limit", {0, 0, 32768, 65535}, {0, 0, 32767, 32767}},
        {"positions past 16 bits", {40000, -40000, 10, 10}, {32767, -32768, 10, 10}},
        {"the ends of the argument range",
         {INT32_MAX, INT32_MIN, 2147483647u, 2147483647u},
         {32767, -32768, 32767, 32767}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server_geometry(c.asked.x, c.asked.y, c.asked.width, c.asked.height), c.sent) << c.name;
    }
}

}  // namespace
