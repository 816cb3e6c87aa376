#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// 8-bit RGBA, rows from the top, each row exactly 4 × width bytes.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace platform
