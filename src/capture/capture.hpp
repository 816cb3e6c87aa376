#pragma once
// The capture flow: a press of a capture shortcut grabs the monitor under the pointer, stores the
// screenshot and, in region mode, opens the selection.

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

// For the test build's trace: the step "listening" once the overlay and selection pages listen to
// every event a capture sends them, so that a test presses its first shortcut when they are ready.
void trace_when_pages_listen(Host& app);

// The pointer position as the monitor lookup takes it: nearest integer, halves away from zero,
// clamped to 32 bits, 0 for a value that is not a number.
std::int32_t pointer_coordinate(double value);

}  // namespace varnex_lib::capture
