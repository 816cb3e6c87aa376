#pragma once
// The five commands with which the overlay page places its window, keeps it on top, takes and
// gives back the foreground, and asks whether it is hidden from screen capture.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/capture/capture_host.hpp"
#include "src/capture/foreground.hpp"

namespace varnex_lib::overlay {

// The window that had the foreground before overlay_take_foreground handed it to the caller.
struct OverlayForeground {
    foreground::ForegroundSlot previous;
};

// The answer of overlay_capture_affinity, tagged on "kind".
struct CaptureAffinity {
    enum class Kind { Excluded, NotExcluded, Error, Unverifiable };
    Kind kind = Kind::Unverifiable;
    std::uint32_t affinity = 0;  // NotExcluded
    std::string message;         // Error
};
nlohmann::ordered_json capture_affinity_json(const CaptureAffinity& affinity);

using capture::Host;

[[nodiscard]] std::expected<void, std::string> overlay_set_bounds(Host& host, std::string_view caller,
                                                                  std::int32_t x, std::int32_t y,
                                                                  std::uint32_t width, std::uint32_t height);
[[nodiscard]] std::expected<void, std::string> overlay_force_topmost(Host& host, std::string_view caller);
[[nodiscard]] std::expected<bool, std::string> overlay_take_foreground(Host& host, OverlayForeground& state,
                                                                       std::string_view caller);
bool overlay_restore_foreground(Host& host, OverlayForeground& state);
// X11 cannot keep a window out of other programs' captures, so a readable window is reported as
// unverifiable, never as excluded.
CaptureAffinity overlay_capture_affinity(Host& host, std::string_view caller);

}  // namespace varnex_lib::overlay
