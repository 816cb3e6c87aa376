#pragma once
// The selection's image: the stored screenshot as the JPEG that the selection page shows,
// encoded early on a thread of its own right after the grab, and taken by selection_image.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "src/capture/capture_host.hpp"
#include "src/capture/capture_state.hpp"

namespace varnex_lib::capture {

// The selection page asks for the JPEG right after "selection://start"; encoding it from here
// lets that request find it done or nearly so.
void start_early_jpeg(Host& app, CaptureState& state, CaptureId capture_id);

// Blocking-pool work.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_selection_jpeg(
    Host& app, CaptureId capture_id);

// The body of selection_image: the JPEG encoded on the blocking pool.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> selection_image(Host& app,
                                                                                    CaptureId capture_id);

}  // namespace varnex_lib::capture
