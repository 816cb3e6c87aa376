/*
 * Builds small icon files in memory and checks what decode_icon makes of them, then does the same
 * with the program's own icon. The helpers work from the inside out: bmp writes one image with its
 * header and mask, and ico puts a directory in front of several such images. The decoder's answer
 * is compared as top-down red, green, blue, alpha bytes. The last test feeds unusable icons to
 * build_app_context, which must go on without an icon.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "log/log.hpp"
#include "manifest/context.hpp"

using namespace varnex::manifest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Icon files store numbers with the low byte first, whatever the byte order of the machine.
void put16(Bytes& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8 & 0xFF);
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(v >> (8 * i) & 0xFF);
}

// One square 32-bit image as an icon file stores it. `bgra` and `transparent` are top-down.
struct Image {
    std::uint32_t size;
    Bytes bgra;
    std::vector<bool> transparent;  // AND mask bit per pixel
};

Bytes bmp(const Image& img) {
    Bytes b;
    // A mask row has one bit per pixel and is padded to a multiple of four bytes: a width of 2
    // takes 4 bytes, a width of 33 takes 8.
    const std::uint32_t mask_stride = (img.size + 31) / 32 * 4;
    put32(b, 40);
    put32(b, img.size);
    // The height in this header counts the colour rows and the mask rows together, hence twice the
    // image's size.
    put32(b, img.size * 2);
    put16(b, 1);
    put16(b, 32);
    // Six zero fields fill the header up to the 40 bytes announced at its start: 16 written above
    // and 24 here.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    // Rows are stored from the bottom up while Image holds them top-down. The test with y-- runs
    // before the body, so the unsigned counter handles row 0 and then stops.
    for (std::uint32_t y = img.size; y-- > 0;)
        b.insert(b.end(), img.bgra.begin() + y * img.size * 4, img.bgra.begin() + (y + 1) * img.size * 4);
    for (std::uint32_t y = img.size; y-- > 0;) {
        Bytes row(mask_stride);
        // The leftmost pixel is the highest bit of its byte: x = 1 sets 0x40.
        for (std::uint32_t x = 0; x < img.size; ++x)
            if (img.transparent[y * img.size + x]) row[x / 8] |= 0x80 >> (x % 8);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

Bytes ico(const std::vector<Image>& images) {
    Bytes b;
    put16(b, 0);
    put16(b, 1);
    put16(b, images.size());
    std::vector<Bytes> blobs;
    // Image data starts after the 6-byte header and 16 bytes per directory entry. With a 2x2 and a
    // 4x4 image that is 38; the first image takes 40 + 16 + 8 = 64 bytes, so the second starts at
    // 102.
    std::uint32_t offset = 6 + 16 * images.size();
    for (const auto& img : images) {
        blobs.push_back(bmp(img));
        b.push_back(img.size);
        b.push_back(img.size);
        b.push_back(0);
        b.push_back(0);
        put16(b, 1);
        put16(b, 32);
        put32(b, blobs.back().size());
        put32(b, offset);
        offset += blobs.back().size();
    }
    for (const auto& blob : blobs) b.insert(b.end(), blob.begin(), blob.end());
    return b;
}

// A 2x2 image: pixel i has blue 10+i, green 20+i, red 30+i and the given alpha; the mask marks
// pixels 1 and 2 transparent.
Image two_by_two(std::array<std::uint8_t, 4> alpha) {
    Image img{2, {}, {false, true, true, false}};
    for (std::uint8_t i = 0; i < 4; ++i)
        img.bgra.insert(img.bgra.end(),
                        {std::uint8_t(10 + i), std::uint8_t(20 + i), std::uint8_t(30 + i), alpha[i]});
    return img;
}

// The pixels of two_by_two as the decoder should return them, with red and blue swapped and the
// alpha the caller expects.
Bytes rgba_of(std::array<std::uint8_t, 4> alpha) {
    Bytes out;
    for (std::uint8_t i = 0; i < 4; ++i)
        out.insert(out.end(), {std::uint8_t(30 + i), std::uint8_t(20 + i), std::uint8_t(10 + i), alpha[i]});
    return out;
}

}  // namespace

TEST(ManifestIcon, AlphaComesFromTheMaskOnlyWhenEveryAlphaIsZero) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> stored_alpha;
        std::array<std::uint8_t, 4> served_alpha;
    };
    // The second case shows that a single alpha byte switches the mask off for the whole image:
    // pixels 0 and 3 come out transparent although their mask bits say opaque.
    const Case cases[] = {
        {"no alpha: mask 0 is opaque, 1 transparent", {0, 0, 0, 0}, {255, 0, 0, 255}},
        {"one alpha byte set: mask ignored", {0, 0, 1, 0}, {0, 0, 1, 0}},
        {"own alpha everywhere: kept as is", {200, 100, 255, 7}, {200, 100, 255, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto icon = decode_icon(ico({two_by_two(c.stored_alpha)}), 2);
        ASSERT_TRUE(icon) << icon.error();
        EXPECT_EQ(icon->width, 2u);
        EXPECT_EQ(icon->height, 2u);
        EXPECT_EQ(icon->rgba, rgba_of(c.served_alpha)) << "also blue-green-red becomes red-green-blue";
    }
}

TEST(ManifestIcon, PicksTheImageOfTheRequestedSize) {
    // Each image has one value in all its bytes, so scaling does not change it and the first byte
    // tells which image was used.
    Image small{2, Bytes(2 * 2 * 4, 0x11), std::vector<bool>(4, false)};
    Image large{4, Bytes(4 * 4 * 4, 0x22), std::vector<bool>(16, false)};
    const Bytes file = ico({small, large});
    struct Case {
        int size;
        std::uint8_t colour;
    };
    // Without an exact match the next larger image is scaled down (3 from 4); past the largest,
    // that one is scaled up (8 from 4).
    for (auto c : {Case{2, 0x11}, Case{4, 0x22}, Case{3, 0x22}, Case{8, 0x22}, Case{1, 0x11}}) {
        auto icon = decode_icon(file, c.size);
        ASSERT_TRUE(icon) << icon.error();
        EXPECT_EQ(icon->width, std::uint32_t(c.size));
        EXPECT_EQ(icon->rgba.size(), std::size_t(c.size) * c.size * 4);
        EXPECT_EQ(icon->rgba[0], c.colour) << "size " << c.size;
    }
}

TEST(ManifestIcon, TheProgramsIconAtEverySize) {
    // Size 0 and below mean "the system does not say": 32.
    for (int size : {0, -5, 16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        auto icon = decode_icon(embedded_icon_ico(), size);
        ASSERT_TRUE(icon) << icon.error();
        const std::uint32_t expected = size < 1 ? 32 : size;
        EXPECT_EQ(icon->width, expected);
        EXPECT_EQ(icon->height, expected);
        ASSERT_EQ(icon->rgba.size(), std::size_t(expected) * expected * 4);
        // A rounded square: transparent corner, opaque centre.
        EXPECT_EQ(icon->rgba[3], 0);
        // The index of the centre pixel's alpha: for size 32 it is (16 * 32 + 16) * 4 + 3 = 2115.
        EXPECT_EQ(icon->rgba[(std::size_t(expected / 2) * expected + expected / 2) * 4 + 3], 255);
    }
    const auto context = build_app_context(ContextSources{.icon_size = 0});
    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(context.default_window_icon->width, 32u);
    EXPECT_EQ(context.default_window_icon->height, 32u);
}

TEST(ManifestIcon, NoIconGivesOneWarningAndNoIcon) {
    Bytes truncated = ico({two_by_two({0, 0, 0, 0})});
    // The byte removed is only padding of the last mask row, yet the image must still count as
    // truncated.
    truncated.resize(truncated.size() - 1);
    Bytes monochrome = ico({two_by_two({0, 0, 0, 0})});
    // The directory entry still says 32 bits, so the refusal has to come from the image's own
    // header. The offset skips the 6-byte file header, one 16-byte entry and 14 bytes of the image
    // header.
    monochrome[6 + 16 + 14] = 1;  // bits per pixel of the image header
    const std::pair<const char*, Bytes> cases[] = {
        {"missing", {}},
        {"not an icon", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
        {"truncated", truncated},
        {"monochrome", monochrome},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        varnex::log::Capture capture;
        const auto context = build_app_context(ContextSources{.icon_ico = bytes});
        EXPECT_FALSE(context.default_window_icon);
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, varnex::log::Level::warn);
        EXPECT_EQ(records[0].target, "shell::image");
        EXPECT_TRUE(records[0].message.starts_with(
            "failed to load the default window icon from the application icon resource: "))
            << records[0].message;
    }
    EXPECT_EQ(decode_icon(monochrome, 2).error(), "monochrome icons are not supported");
}
