#pragma once
// The capture flow: a press of a capture shortcut grabs the monitor under the pointer, stores the
// screenshot and, in region mode, opens the selection. Also the image commands that read the
// stored screenshot: the selection JPEG and the region PNG for the AI.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/capture/capture_host.hpp"
#include "src/capture/capture_state.hpp"

namespace varnex_lib::capture {

inline constexpr std::string_view overlay_label = "overlay";

// Body of the capture thread, one per press.
void on_capture_shortcut(Host& app, CaptureMode mode);
void run_capture(Host& app, CaptureState& state, CaptureId capture_id, CaptureMode mode);
void emit_to_overlay(Host& app, std::string_view event, std::string payload_json);

// The pointer position as the monitor lookup takes it: nearest integer, halves away from zero,
// clamped to 32 bits, 0 for a value that is not a number.
std::int32_t pointer_coordinate(double value);

// Blocking-pool work.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_selection_jpeg(
    Host& app, CaptureId capture_id);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> crop_region_png(
    Host& app, CaptureId capture_id, const std::optional<Rect>& region);
// The pixel part of crop_region_png: region check, copy, size limit, RGB, PNG.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> prepare_region_png(
    const image::RgbaImage& screenshot, const std::optional<Rect>& region);

}  // namespace varnex_lib::capture
