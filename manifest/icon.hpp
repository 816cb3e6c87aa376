#pragma once
// The default window icon (the tray icon), decoded from the ICO file compiled into the program.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnex::manifest {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top-down
};

// icons/icon.ico as compiled into the program.
std::span<const std::uint8_t> embedded_icon_ico();

// The desktop's large icon size. X11 has no such setting; 32 is the common one.
int system_icon_size();

// Decodes the image of an ICO file that fits `size` best into a size x size RGBA image; a size
// below 1 becomes 32. An image without any alpha takes its transparency from the AND mask.
[[nodiscard]] std::expected<RgbaImage, std::string> decode_icon(std::span<const std::uint8_t> ico, int size);

// decode_icon, with a failure logged as a warning and no icon.
std::optional<RgbaImage> load_default_window_icon(std::span<const std::uint8_t> ico, int size);

}  // namespace varnex::manifest
