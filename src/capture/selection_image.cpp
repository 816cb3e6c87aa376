#include "src/capture/selection_image.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "src/common/trace.hpp"

namespace varnex_lib::capture {

void start_early_jpeg(Host& app, CaptureState& state, CaptureId capture_id) {
    state.early_jpeg().expect(capture_id);
    auto started = app.spawn_detached([&app, &state, capture_id] {
        std::optional<std::vector<std::uint8_t>> jpeg;
        try {
            if (auto encoded = encode_selection_jpeg(app, capture_id)) jpeg = std::move(*encoded);
        } catch (...) {
            // Nothing early, then: the request encodes the screenshot itself and reports any failure.
        }
        state.early_jpeg().deliver(capture_id, std::move(jpeg));
    });
    if (!started) state.early_jpeg().deliver(capture_id, std::nullopt);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_selection_jpeg(Host& app, CaptureId capture_id) {
    auto stored = app.capture_state().clone_stored_capture(capture_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const image::RgbaImage& screenshot = *stored->image;
    auto jpeg = image::encode_jpeg_rgba(screenshot);
    if (!jpeg) return std::unexpected(fmt::format("JPEG-Kodierung fehlgeschlagen: {}", jpeg.error()));
    return jpeg;
}

// A running early encoding is waited for this long at most; after that the request encodes itself.
constexpr std::chrono::milliseconds early_jpeg_patience{5000};

std::expected<std::vector<std::uint8_t>, std::string> selection_image(Host& app, CaptureId capture_id) {
    trace::step("image", capture_id);
    std::expected<std::vector<std::uint8_t>, std::string> jpeg = std::unexpected(std::string());
    auto ran = app.run_blocking("encode_selection_jpeg", [&] {
        // The stored capture decides the answer; an early encoding of it only saves the time.
        auto stored = app.capture_state().clone_stored_capture(capture_id);
        if (!stored) {
            jpeg = std::unexpected(std::move(stored.error()));
        } else if (auto early = app.capture_state().early_jpeg().take(capture_id, early_jpeg_patience)) {
            jpeg = std::move(*early);
        } else {
            jpeg = encode_selection_jpeg(app, capture_id);
        }
    });
    trace::step("jpeg", capture_id);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return jpeg;
}

}  // namespace varnex_lib::capture
