#pragma once
// The region's image for the AI: the stored screenshot or a rectangle of it, brought to the
// size limit and encoded as PNG.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "src/capture/capture_host.hpp"
#include "src/capture/capture_state.hpp"

namespace varnex_lib::capture {

// Blocking-pool work.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> crop_region_png(
    Host& app, CaptureId capture_id, const std::optional<Rect>& region);
// The pixel part of crop_region_png: region check, copy, size limit, RGB, PNG.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> prepare_region_png(
    const image::RgbaImage& screenshot, const std::optional<Rect>& region);

}  // namespace varnex_lib::capture
