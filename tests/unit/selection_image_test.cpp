/*
 * Pins the bytes of the selection JPEG. One test encodes the same pixels from RGBA and from packed
 * RGB, the second being the single pass that serves as reference, and compares the files. The
 * other stores a capture in a fake host, encodes it by its id and walks the file segment by
 * segment, checking header fields, quantisation tables, sampling and the order of the markers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "src/capture/selection_image.hpp"
#include "src/image/image.hpp"
#include "tests/support/capture_fakes.hpp"

namespace {

using namespace varnex_lib;

// The selection JPEG is encoded in stripes on several cores and joined into one scan; it must be
// the file that one plain libjpeg pass writes, byte for byte, whatever the size: one MCU, a partial
// last MCU row or column, a single stripe and many. The content has noise (large coefficients and
// 0xFF bytes to stuff), flat areas and thin lines (long zero runs).
TEST(SelectionJpeg, StripedEncoderWritesTheBytesOfOnePass) {
    // With components sampled 1x1 an MCU is 8x8 pixels. So 8x8 is one full MCU, 9x17 needs 2 by 3
    // with the last ones partly filled, and 640x481 leaves a single pixel row for its last MCU
    // row, since 481 = 60 * 8 + 1.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},    {8, 8},     {9, 17},     {3, 40},
                                                             {33, 200}, {640, 481}, {1921, 1081}};
    for (const auto& [w, h] : sizes) {
        image::RgbaImage shot{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
        std::uint32_t seed = w * 7919u + h;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t* p = shot.pixels.data() + (std::size_t{y} * w + x) * 4;
                seed = seed * 1103515245u + 12345u;
                // The left third is noise, the rest flat with lines. In the 1x1 image w / 3 is 0,
                // so it has no noise at all.
                const bool noise = x < w / 3, line = y % 11 == 3 || x % 37 == 5;
                p[0] = noise ? static_cast<std::uint8_t>(seed >> 24) : line ? 20 : 250;
                p[1] = noise  ? static_cast<std::uint8_t>(seed >> 16)
                       : line ? 30
                              : static_cast<std::uint8_t>(y);
                p[2] = noise ? static_cast<std::uint8_t>(seed >> 8) : line ? 200 : 240;
                p[3] = static_cast<std::uint8_t>(seed);
            }
        }
        const std::vector<std::uint8_t> rgb = image::rgba_to_rgb(shot);
        const auto striped = image::encode_jpeg_rgba(shot);
        const auto one_pass = image::encode_jpeg_rgb(rgb.data(), w, h);
        ASSERT_TRUE(striped && one_pass) << w << "x" << h;
        EXPECT_TRUE(*striped == *one_pass)
            << w << "x" << h << ": " << striped->size() << " bytes, one pass " << one_pass->size();
    }
}

// Zigzag position -> natural (row-major) index.
constexpr int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Both base tables are in natural order, while a JPEG file stores its tables in zigzag order; the
// comparison below goes through zigzag for that reason.
constexpr int annex_k_luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int annex_k_chroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

TEST(SelectionJpeg, MarkersSamplingJfifAndTables) {
    varnex_test::FakeHost host;
    host.captures.store_capture(std::make_shared<const image::RgbaImage>(varnex_test::gradient_image(64, 48)),
                                3, {});
    EXPECT_EQ(capture::encode_selection_jpeg(host, 2).error(),
              "Aufnahme 2 ist nicht mehr vorhanden (aktuell: 3)");
    const auto jpeg = capture::encode_selection_jpeg(host, 3);
    ASSERT_TRUE(jpeg);
    const std::vector<std::uint8_t>& b = *jpeg;
    ASSERT_EQ(b[0], 0xFF);
    ASSERT_EQ(b[1], 0xD8);
    std::vector<int> markers;
    int dht = 0;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        ASSERT_EQ(b[at], 0xFF);
        const int marker = b[at + 1];
        // Neighbouring segments of one kind count once, so it does not matter whether the tables
        // share a segment or have one each.
        if (markers.empty() || markers.back() != marker) markers.push_back(marker);
        // The length includes its own two bytes but not the marker, hence length - 2 for the
        // content and 2 + length for the step to the next segment.
        const std::size_t length = (b[at + 2] << 8) | b[at + 3];
        const std::uint8_t* seg = &b[at + 4];
        if (marker == 0xE0) {
            EXPECT_EQ(std::memcmp(seg, "JFIF\0", 5), 0);
            EXPECT_EQ(seg[5], 1);
            EXPECT_EQ(seg[6], 2);  // JFIF 1.02
            EXPECT_EQ(seg[7], 0);  // no density unit
            EXPECT_EQ((seg[8] << 8) | seg[9], 1);
            EXPECT_EQ((seg[10] << 8) | seg[11], 1);
            EXPECT_EQ(seg[12], 0);  // no thumbnail
            EXPECT_EQ(seg[13], 0);
        } else if (marker == 0xDB) {
            for (std::size_t t = 0; t < length - 2; t += 65) {
                const int id = seg[t] & 0x0F;
                EXPECT_EQ(seg[t] >> 4, 0) << "8-bit table";
                const int* base = id == 0 ? annex_k_luma : annex_k_chroma;
                for (int i = 0; i < 64; ++i) {
                    // Twenty percent of the base value, rounded. Entry 9 of table 0 is base[24] =
                    // 14, so (14 * 20 + 50) / 100 = 3; without the zigzag lookup it would be
                    // base[9] = 12 and give 2.
                    const int want = std::max(1, (base[zigzag[i]] * 20 + 50) / 100);
                    ASSERT_EQ(seg[t + 1 + i], want) << "table " << id << " entry " << i;
                }
            }
        } else if (marker == 0xC4) {
            for (std::size_t t = 0; t < length - 2;) {
                ++dht;
                int count = 0;
                for (int i = 0; i < 16; ++i) count += seg[t + 1 + i];
                // A Huffman table is one byte of class and id, 16 counts of codes per length, and
                // then as many symbols as the counts add up to.
                t += 17 + count;
            }
        } else if (marker == 0xC0) {
            EXPECT_EQ(seg[0], 8);
            EXPECT_EQ((seg[1] << 8) | seg[2], 48);
            EXPECT_EQ((seg[3] << 8) | seg[4], 64);
            ASSERT_EQ(seg[5], 3);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(seg[6 + 3 * c], c + 1);
                EXPECT_EQ(seg[7 + 3 * c], 0x11) << "component " << c + 1 << " sampled 1x1";
                EXPECT_EQ(seg[8 + 3 * c], c == 0 ? 0 : 1);
            }
        } else if (marker == 0xDA) {
            EXPECT_EQ(seg[0], 3);
            // Entropy-coded data follows the scan header and has no length fields, so the walk
            // cannot go on.
            break;
        }
        at += 2 + length;
    }
    // The full list also rules out a restart interval segment (0xDD): the stripes have to join
    // without restart markers.
    EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xDB, 0xC0, 0xC4, 0xDA}));
    // One DC and one AC table each for luma and chroma.
    EXPECT_EQ(dht, 4);
    EXPECT_EQ(b[b.size() - 2], 0xFF);
    EXPECT_EQ(b[b.size() - 1], 0xD9);
}

}  // namespace
