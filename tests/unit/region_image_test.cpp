/*
 * Follows a screenshot on its way to the PNG of one region: the rectangle is checked against the
 * image, the region is scaled so that its longer side is at most 1568, and the result is encoded.
 * Tests that look at pixels read the bytes back with decode_png, which goes through libpng itself;
 * others compare two results byte for byte or walk the PNG's chunks. The PNG and JPEG encoders are
 * also run directly, both with good input and with input they refuse. Expected values are exact,
 * so a change in rounding or filtering shows up here.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "src/capture/region_image.hpp"
#include "src/image/image.hpp"
#include "tests/support/capture_fakes.hpp"

namespace {

using namespace varnex_lib;
using capture::Rect;

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Checks with EXPECT because ASSERT returns without a value, which does not compile in a function
// that has a result. A failed read is therefore reported but does not stop the caller.
Decoded decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    // Must stand between the two calls: the first stores the file's own format here, and both
    // PNG_IMAGE_SIZE and the second call go by this field. A 120x80 image needs 120 * 80 * 3 =
    // 28800 bytes.
    image.format = PNG_FORMAT_RGB;
    Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr));
    return out;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

image::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    image::RgbaImage img{w, h, {}};
    img.pixels.resize(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b, img.pixels[i + 3] = 255;
    }
    return img;
}

TEST(RegionImage, CropValidation) {
    const image::RgbaImage shot = varnex_test::gradient_image(1920, 1080);
    struct Case {
        Rect region;
        std::string error;   // empty: accepted
        image::Size size{};  // of the accepted image: longer side at most 1568
    };
    // A region may end exactly at the border: 1900 + 20 = 1920 is accepted, 1900 + 21 = 1921 is
    // refused, and so is 1000 + 81 = 1081 downwards. The starts at 4294967295 would wrap in 32-bit
    // sums, 4294967295 + 1 to 0, and then seem to fit, so the bounds check has to hold there too.
    const Case cases[] = {
        {{5, 5, 0, 10}, "Leerer Bereich Rect { x: 5, y: 5, width: 0, height: 10 }"},
        {{5, 5, 10, 0}, "Leerer Bereich Rect { x: 5, y: 5, width: 10, height: 0 }"},
        {{1900, 0, 20, 1080}, "", {20, 1080}},
        {{0, 0, 1920, 1080}, "", {1568, 882}},
        {{1900, 0, 21, 100},
         "Bereich Rect { x: 1900, y: 0, width: 21, height: 100 } liegt außerhalb des Bildes 1920x1080"},
        {{0, 1000, 10, 81},
         "Bereich Rect { x: 0, y: 1000, width: 10, height: 81 } liegt außerhalb des Bildes 1920x1080"},
        {{4294967295u, 0, 1, 1},
         "Bereich Rect { x: 4294967295, y: 0, width: 1, height: 1 } liegt außerhalb des Bildes 1920x1080"},
        {{0, 4294967295u, 1, 2},
         "Bereich Rect { x: 0, y: 4294967295, width: 1, height: 2 } liegt außerhalb des Bildes 1920x1080"},
    };
    for (const Case& c : cases) {
        const auto png = capture::prepare_region_png(shot, c.region);
        if (c.error.empty()) {
            ASSERT_TRUE(png) << capture::debug_rect(c.region) << ": " << png.error();
            const Decoded d = decode_png(*png);
            EXPECT_EQ(d.width, c.size.width);
            EXPECT_EQ(d.height, c.size.height);
            // True just for the 20x1080 case, which is not scaled. The gradient carries x and y in
            // red and green modulo 256, so x = 1900 is expected as 108.
            if (c.size.width == c.region.width) {
                // The region's top-left pixel is the screenshot's pixel (x, y).
                EXPECT_EQ(d.rgb[0], static_cast<std::uint8_t>(c.region.x));
                EXPECT_EQ(d.rgb[1], static_cast<std::uint8_t>(c.region.y));
            }
        } else {
            ASSERT_FALSE(png);
            EXPECT_EQ(png.error(), c.error);
        }
    }
}

TEST(RegionImage, TargetSize) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    // The shorter side keeps the ratio: 5120x1440 gives 1440 * 1568 / 5120 = 441, and 100x3000
    // gives 52.27, taken as 52. It never falls to 0: 4000x1 works out at 0.39 and stays 1. Sizes
    // within the limit are not enlarged.
    const Case cases[] = {
        {2560, 1440, 1568, 882},
        {5120, 1440, 1568, 441},
        {1569, 1568, 1568, 1567},
        {100, 3000, 52, 1568},
        {4000, 1, 1568, 1},
        {1568, 1000, 1568, 1000},
        {1000, 1568, 1000, 1568},
        {1569, 1, 1568, 1},
        {3000, 2, 1568, 1},
        {3136, 1, 1568, 1},
        {1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image::target_size(c.w, c.h), (image::Size{c.tw, c.th})) << c.w << "x" << c.h;
    }
}

TEST(RegionImage, AlternatingRowGolden) {
    image::RgbaImage row{3136, 1, std::vector<std::uint8_t>(3136 * 4)};
    for (std::uint32_t x = 0; x < 3136; ++x) {
        const std::uint8_t v = x % 2 ? 255 : 0;
        std::memset(row.pixels.data() + x * 4, v, 3);
        row.pixels[x * 4 + 3] = 255;
    }
    const auto png = capture::prepare_region_png(row, std::nullopt);
    ASSERT_TRUE(png);
    const Decoded d = decode_png(*png);
    ASSERT_EQ(d.width, 1568u);
    ASSERT_EQ(d.height, 1u);
    for (std::uint32_t x = 0; x < 1568; ++x) {
        // The first pixel leans towards the black at x = 0 and the last towards the white at x =
        // 3135, by the same amount: 109 + 146 = 255. Averaging each pair would give one value all
        // along the row, so these two numbers pin how the filter treats the borders.
        const std::uint8_t want = x == 0 ? 109 : x == 1567 ? 146 : 128;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(d.rgb[x * 3 + c], want) << "pixel " << x;
    }
}

TEST(RegionImage, UnscaledValuesAndUniformColourSurvive) {
    // Longer side exactly 1568: not resampled, so every value reaches the PNG as it was.
    const image::RgbaImage shot = varnex_test::gradient_image(1568, 40);
    const Decoded exact = decode_png(*capture::prepare_region_png(shot, std::nullopt));
    ASSERT_EQ(exact.width, 1568u);
    for (std::size_t i = 0; i < std::size_t{1568} * 40; ++i) {
        ASSERT_EQ(exact.rgb[i * 3], shot.pixels[i * 4]);
        ASSERT_EQ(exact.rgb[i * 3 + 2], shot.pixels[i * 4 + 2]);
    }
    // Both sides shrink here; 1999 * 1568 / 3001 = 1044.46 is taken as 1044. Filter weights that
    // did not add up to one would turn a 200 into 199 or 201 somewhere.
    const Decoded uniform =
        decode_png(*capture::prepare_region_png(solid(3001, 1999, 12, 200, 77), std::nullopt));
    ASSERT_EQ(uniform.width, 1568u);
    ASSERT_EQ(uniform.height, 1044u);
    for (std::size_t i = 0; i < uniform.rgb.size(); i += 3) {
        ASSERT_EQ(uniform.rgb[i], 12);
        ASSERT_EQ(uniform.rgb[i + 1], 200);
        ASSERT_EQ(uniform.rgb[i + 2], 77);
    }
}

TEST(RegionImage, TwoRunsAreByteIdentical) {
    const image::RgbaImage shot = varnex_test::gradient_image(2560, 1440);
    const auto a = capture::prepare_region_png(shot, Rect{10, 20, 2000, 1400});
    const auto b = capture::prepare_region_png(shot, Rect{10, 20, 2000, 1400});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

// A region that is scaled down is read where it lies in the screenshot; the result must be that
// of the region cut out first.
TEST(RegionImage, ScaledRegionEqualsTheCutOutRegionScaled) {
    const image::RgbaImage shot = varnex_test::gradient_image(2560, 1440);
    // The last rectangle starts at x = 860, y = 1437 and touches the bottom right corner, with
    // other pixels of the screenshot to its left and above. A filter reaching past the region
    // would mix those in, while the cut-out image does not have them.
    for (const Rect r :
         {Rect{37, 21, 2001, 1300}, Rect{0, 0, 2560, 1440}, Rect{2560 - 1700, 1440 - 3, 1700, 3}}) {
        const auto in_place = capture::prepare_region_png(shot, r);
        const auto cut_out =
            capture::prepare_region_png(image::crop(shot, r.x, r.y, r.width, r.height), std::nullopt);
        ASSERT_TRUE(in_place && cut_out);
        EXPECT_TRUE(*in_place == *cut_out) << capture::debug_rect(r);
    }
}

TEST(RegionImage, PngHasOnlyHeaderDataAndEndChunks) {
    const auto png = capture::prepare_region_png(varnex_test::gradient_image(300, 200), Rect{0, 0, 120, 80});
    ASSERT_TRUE(png);
    const std::vector<std::uint8_t>& b = *png;
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // The fixed offsets used below rely on this.
    ASSERT_GT(b.size(), 8u + 25u);
    EXPECT_EQ(std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    std::vector<std::string> chunks;
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint32_t length = be32(&b[at]);
        chunks.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
        if (chunks.size() == 1) {
            const std::uint8_t* ihdr = &b[at + 8];
            EXPECT_EQ(be32(ihdr), 120u);
            EXPECT_EQ(be32(ihdr + 4), 80u);
            EXPECT_EQ(ihdr[8], 8);   // bit depth
            EXPECT_EQ(ihdr[9], 2);   // truecolour
            EXPECT_EQ(ihdr[10], 0);  // deflate
            EXPECT_EQ(ihdr[11], 0);  // adaptive filtering
            EXPECT_EQ(ihdr[12], 0);  // no interlace
        }
        // The length counts the data alone; length, type and checksum add 12.
        at += 12 + length;
    }
    EXPECT_EQ(at, b.size());
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
    // Fast compression: the zlib header's level bits say "fastest".
    const std::size_t idat = 8 + 25;
    // The 8 skips the chunk's length and type, the 1 the first byte of the zlib header; the level
    // is in the top two bits of the second.
    EXPECT_EQ(b[idat + 8 + 1] >> 6, 0) << "FLEVEL";
}

// Large enough that the PNG writer splits it into many pieces; noise, flat areas and ramps so
// that every row filter wins somewhere.
TEST(RegionImage, EncodersGiveTheSameBytesFromRgbaAndDecodeExactly) {
    image::RgbaImage shot{1000, 700, std::vector<std::uint8_t>(std::size_t{1000} * 700 * 4)};
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < shot.height; ++y) {
        for (std::uint32_t x = 0; x < shot.width; ++x) {
            std::uint8_t* p = shot.pixels.data() + (std::size_t{y} * shot.width + x) * 4;
            seed = seed * 1103515245u + 12345u;
            // Four kinds of rows, 50 at a time: rows 0 to 49 are band 0, rows 150 to 199 band 3,
            // and row 200 starts over.
            const int band = (y / 50) % 4;
            p[0] = band == 0   ? static_cast<std::uint8_t>(seed >> 24)
                   : band == 1 ? 200
                               : static_cast<std::uint8_t>(x + y);
            p[1] = band == 2 ? static_cast<std::uint8_t>(x) : static_cast<std::uint8_t>(seed >> 16);
            p[2] = band == 3 ? static_cast<std::uint8_t>(y * 3) : 17;
            p[3] = static_cast<std::uint8_t>(seed >> 8);  // alpha never reaches the encoders' output
        }
    }
    const std::vector<std::uint8_t> rgb = image::rgba_to_rgb(shot);
    const auto from_rgba = image::encode_png_rgba(shot);
    const auto from_rgb = image::encode_png_rgb(rgb.data(), shot.width, shot.height);
    ASSERT_TRUE(from_rgba && from_rgb);
    EXPECT_EQ(*from_rgba, *from_rgb);
    const Decoded d = decode_png(*from_rgba);
    ASSERT_EQ(d.width, shot.width);
    ASSERT_EQ(d.height, shot.height);
    EXPECT_TRUE(d.rgb == rgb);

    // JPEG is lossy, so the two encoders are compared with each other and not the decoded pixels
    // with rgb.
    const auto jpeg_rgba = image::encode_jpeg_rgba(shot);
    const auto jpeg_rgb = image::encode_jpeg_rgb(rgb.data(), shot.width, shot.height);
    ASSERT_TRUE(jpeg_rgba && jpeg_rgb);
    EXPECT_EQ(*jpeg_rgba, *jpeg_rgb);
}

TEST(RegionImage, EncoderFailuresComeBackAsText) {
    // libjpeg's default answer to an error is to exit the process, so an encoder that left it at
    // that would never return a text for this width of 0.
    const auto png = image::encode_png_rgb(nullptr, 0, 5);
    ASSERT_FALSE(png);
    EXPECT_FALSE(png.error().empty());
    const auto jpeg = image::encode_jpeg_rgb(nullptr, 0, 5);
    ASSERT_FALSE(jpeg);
    EXPECT_FALSE(jpeg.error().empty());
    // The process is still here, and the encoders still work.
    std::vector<std::uint8_t> rgb(3 * 4, 9);
    EXPECT_TRUE(image::encode_jpeg_rgb(rgb.data(), 2, 2));
    EXPECT_TRUE(image::encode_png_rgb(rgb.data(), 2, 2));
}

}  // namespace
