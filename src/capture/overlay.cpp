/*
 * Carries out the overlay page's window commands on the window named by the caller's label,
 * through the foreground helpers, which log failures under that label. Taking the foreground first
 * saves the window in front in OverlayForeground, and the restore command gives it back from
 * there.
 */
#include "src/capture/overlay.hpp"

namespace varnex_lib::overlay {

// The fields depend on the kind: NotExcluded with affinity 1 gives
// {"kind":"notExcluded","affinity":1}. The ordered JSON type keeps "kind" first.
nlohmann::ordered_json capture_affinity_json(const CaptureAffinity& affinity) {
    nlohmann::ordered_json out;
    switch (affinity.kind) {
        case CaptureAffinity::Kind::Excluded:
            out["kind"] = "excluded";
            break;
        case CaptureAffinity::Kind::NotExcluded:
            out["kind"] = "notExcluded";
            out["affinity"] = affinity.affinity;
            break;
        case CaptureAffinity::Kind::Error:
            out["kind"] = "error";
            out["message"] = affinity.message;
            break;
        case CaptureAffinity::Kind::Unverifiable:
            out["kind"] = "unverifiable";
            break;
    }
    return out;
}

std::expected<void, std::string> overlay_set_bounds(Host& host, std::string_view caller, std::int32_t x,
                                                    std::int32_t y, std::uint32_t width,
                                                    std::uint32_t height) {
    return foreground::set_window_bounds(host, caller, x, y, width, height);
}

std::expected<void, std::string> overlay_force_topmost(Host& host, std::string_view caller) {
    return foreground::log_window_failure(caller, "force topmost", foreground::force_topmost(host, caller));
}

std::expected<bool, std::string> overlay_take_foreground(Host& host, OverlayForeground& state,
                                                         std::string_view caller) {
    // Has to precede the takeover, or the slot would miss the window that was in front.
    foreground::remember_foreground(host, state.previous, caller);
    auto granted = foreground::log_window_failure(caller, "take the foreground",
                                                  foreground::take_foreground(host, caller));
    // An error has already been logged by the wrapper. A plain false is still a successful call,
    // so it gets its own warning and goes to the caller. The slot keeps its window in both cases,
    // for a later restore.
    if (!granted) return granted;
    if (!*granted) VLOG_WARN("overlay", "overlay did not get the foreground");
    return granted;
}

bool overlay_restore_foreground(Host& host, OverlayForeground& state) {
    return foreground::restore_foreground(host, state.previous);
}

CaptureAffinity overlay_capture_affinity(Host& host, std::string_view caller) {
    auto handle = host.native_handle(caller);
    if (!handle) {
        VLOG_ERROR("overlay", "could not read capture affinity of '{}': {}", caller, handle.error());
        // The return type has no error channel, so a failed lookup becomes an ordinary answer
        // carrying the message.
        return {CaptureAffinity::Kind::Error, 0, handle.error()};
    }
    return {CaptureAffinity::Kind::Unverifiable, 0, {}};
}

}  // namespace varnex_lib::overlay
