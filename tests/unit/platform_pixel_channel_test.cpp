/*
 * Checks that PixelChannel, built from a channel's mask, extracts that channel from a pixel and
 * scales it to 0 through 255, whatever its width. The expected values fit value * 255 / maximum,
 * rounded to nearest: 16 of 31 gives 131.6 and so 132, and 1020 of 1023 gives 254.25 and so 254,
 * where dropping the two low bits would give 255. An empty mask yields 0 for any pixel.
 */
#include <gtest/gtest.h>

#include "platform/linux/pixel_channel.hpp"

namespace {

TEST(PixelChannel, EveryChannelWidthSpansTheFullEightBits) {
    struct Case {
        const char* name;
        unsigned long mask;
        unsigned long pixel;
        int expected;
    };
    const Case cases[] = {
        // 16-bit screens: red and blue 5 bits, green 6 (565).
        {"565 red full", 0xf800, 0xf800, 255},
        {"565 red zero", 0xf800, 0x07ff, 0},
        {"565 red half", 0xf800, 16u << 11, 132},
        {"565 red lowest", 0xf800, 1u << 11, 8},
        {"565 green full", 0x07e0, 0x07e0, 255},
        {"565 green half", 0x07e0, 32u << 5, 130},
        {"565 blue full", 0x001f, 0xffff, 255},
        // 15-bit screens (555).
        {"555 green full", 0x03e0, 0x03e0, 255},
        // 24-bit screens: unchanged.
        {"888 red", 0xff0000, 0x7f0000, 0x7f},
        {"888 blue", 0x0000ff, 0xffffff, 255},
        // 30-bit screens: 10 bits each.
        {"101010 red full", 0x3ff00000, 0x3ff00000, 255},
        {"101010 red half", 0x3ff00000, 512ul << 20, 128},
        {"101010 green 1020", 0x000ffc00, 1020ul << 10, 254},
        {"101010 blue full", 0x000003ff, 0x3fffffff, 255},
        // A visual without this channel.
        {"no mask", 0, 0xffffffff, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::x11::PixelChannel(c.mask)(c.pixel), c.expected);
    }
}

}  // namespace
