#pragma once
// Pixel work for captures: the RGBA screenshot, the region pipeline's resampling and the two
// encoders. Everything here is pure and thread-agnostic; failures come back as the encoder's text.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/rgba_image.hpp"

namespace varnex_lib::image {

// The platform's grab result is used as it is, so a screenshot is never copied to be stored.
using RgbaImage = platform::RgbaImage;

// Screenshots are shared between the state and the tasks that read them, never copied for that.
using SharedImage = std::shared_ptr<const RgbaImage>;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The AI gets images whose longer side is at most this many pixels.
inline constexpr std::uint32_t max_side = 1568;

// The size after the limit: unchanged up to max_side, otherwise scaled so the longer side is
// exactly max_side and no side is 0.
Size target_size(std::uint32_t width, std::uint32_t height);

// Copies the rectangle (x, y, width, height); the caller has checked that it fits.
RgbaImage crop(const RgbaImage& source, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height);

// A rectangle of an image's pixels, read in place: rows of width × 4 bytes, stride bytes apart.
struct RgbaView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// Two-pass triangle filter (vertical first) in 32-bit floats with a fixed summation order, so that
// the result is the same bit for bit on every machine and every run.
RgbaImage resample_triangle(const RgbaImage& source, Size target);
RgbaImage resample_triangle(const RgbaView& source, Size target);

// Drops the alpha channel; the colour channels are copied unchanged.
std::vector<std::uint8_t> rgba_to_rgb(const RgbaImage& source);

// Truecolour PNG, 8 bit, no interlace, fast compression, adaptive filtering, no extra chunks.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgb(const std::uint8_t* rgb,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height);

// Baseline JPEG, quality 90, JFIF 1.02, 4:4:4, standard Huffman tables, no restart markers.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const std::uint8_t* rgb,
                                                                                    std::uint32_t width,
                                                                                    std::uint32_t height);

// The same two encoders straight from RGBA pixels; alpha is dropped. The bytes equal those of
// dropping alpha first and encoding the RGB.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const RgbaImage& image);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgba(const RgbaImage& image);

}  // namespace varnex_lib::image
