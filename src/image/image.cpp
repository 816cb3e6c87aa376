/*
 * Computes the size an image is scaled down to, cuts out a rectangle row by row, and packs RGBA
 * into RGB; the results are new values and the sources stay unchanged.
 */
#include "src/image/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnex_lib::image {

Size target_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t longer = std::max(width, height);
    if (longer <= max_side) return {width, height};
    // One factor serves both sides, keeping the proportions: 3000 × 2000 gives 1568 × 1045.
    const double scale = static_cast<double>(max_side) / static_cast<double>(longer);
    auto side = [&](std::uint32_t length) {
        double value = std::round(static_cast<double>(length) * scale);
        value = std::clamp(value, 0.0, 4294967295.0);
        auto result = static_cast<std::uint32_t>(value);
        // A very thin image can round to nothing: 4000 × 1 scales its height to 0.39, which
        // becomes 1 here.
        if (result == 0) result = 1;
        return std::min(result, max_side);
    };
    return {side(width), side(height)};
}

RgbaImage crop(const RgbaImage& source, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    const std::size_t row_bytes = std::size_t{width} * 4;
    out.pixels.resize(row_bytes * height);
    const std::size_t source_row = std::size_t{source.width} * 4;
    for (std::uint32_t j = 0; j < height; ++j) {
        // Widening y and x to size_t first keeps the offsets from wrapping at 32 bits.
        std::memcpy(out.pixels.data() + j * row_bytes,
                    source.pixels.data() + (std::size_t{y} + j) * source_row + std::size_t{x} * 4, row_bytes);
    }
    return out;
}

std::vector<std::uint8_t> rgba_to_rgb(const RgbaImage& source) {
    // The count comes from the dimensions, so pixels must hold at least width × height × 4 bytes.
    const std::size_t count = std::size_t{source.width} * source.height;
    std::vector<std::uint8_t> rgb(count * 3);
    const std::uint8_t* in = source.pixels.data();
    std::uint8_t* out = rgb.data();
    for (std::size_t i = 0; i < count; ++i) {
        out[3 * i] = in[4 * i];
        out[3 * i + 1] = in[4 * i + 1];
        out[3 * i + 2] = in[4 * i + 2];
    }
    return rgb;
}

}  // namespace varnex_lib::image
