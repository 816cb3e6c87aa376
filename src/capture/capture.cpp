#include "src/capture/capture.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/capture/selection.hpp"
#include "src/capture/selection_image.hpp"
#include "src/common/log.hpp"
#include "src/common/trace.hpp"

namespace varnex_lib::capture {

namespace {

constexpr const char* target = "capture";

using Clock = std::chrono::steady_clock;

std::int64_t whole_ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string compact(const nlohmann::ordered_json& payload) {
    return payload.dump();
}

void fail_capture(Host& app, CaptureState& state, CaptureId capture_id, const std::string& message) {
    VLOG_ERROR(target, "capture {} failed: {}", capture_id, message);
    state.clear_sent_region();
    state.reset_running_phase();
    nlohmann::ordered_json payload;
    payload["captureId"] = capture_id;
    payload["message"] = message;
    emit_to_overlay(app, "capture://failed", compact(payload));
}

// Our own windows must not show in our own screenshot: the grab keeps them out by their shapes,
// which stay as they are while it runs.
constexpr std::array<std::string_view, 2> own_labels{overlay_label, selection::selection_label};

class OwnWindowsHeld {
  public:
    explicit OwnWindowsHeld(Host& app) : app_(app), windows_(app.hold_windows(own_labels)) {}
    ~OwnWindowsHeld() { app_.release_windows(own_labels); }
    OwnWindowsHeld(const OwnWindowsHeld&) = delete;
    OwnWindowsHeld& operator=(const OwnWindowsHeld&) = delete;
    std::span<const platform::WindowId> windows() const { return windows_; }

  private:
    Host& app_;
    std::vector<platform::WindowId> windows_;
};

struct Grabbed {
    image::RgbaImage image;
    MonitorBounds bounds;
};

std::expected<Grabbed, std::string> grab_monitor_at(Host& app, std::int32_t x, std::int32_t y) {
    auto& screen = app.screen();
    auto monitor = screen.monitor_at(x, y);
    if (!monitor) return std::unexpected(fmt::format("Monitorgröße nicht lesbar: {}", monitor.error()));
    if (!*monitor) {
        return std::unexpected(
            fmt::format("kein Monitor unter dem Mauszeiger ({}, {}): {}", x, y, "Not found monitor"));
    }
    const platform::Monitor& found = **monitor;
    const OwnWindowsHeld own(app);
    auto grabbed = screen.grab(found, own.windows());
    if (!grabbed) return std::unexpected(std::move(grabbed.error()));
    return Grabbed{std::move(*grabbed),
                   MonitorBounds{found.position.x, found.position.y, found.size.width, found.size.height}};
}

}  // namespace

std::int32_t pointer_coordinate(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

void emit_to_overlay(Host& app, std::string_view event, std::string payload_json) {
    if (auto sent = app.emit_to(overlay_label, event, std::move(payload_json)); !sent) {
        VLOG_ERROR(target, "could not send {} to the overlay: {}", event, sent.error());
    }
}

namespace {

// Right after the start the pages may still be loading, and a page hears only the events sent
// while it listens: an overlay that missed "started" and "captured" would take the selection's end
// for a fault of its own, a selection page that missed "start" would never show. A press waits for
// them a while; a page that takes longer costs the press, not the flow.
constexpr std::chrono::seconds page_wait{10};
constexpr std::array<std::string_view, 3> overlay_events{"capture://started", "capture://captured",
                                                         "capture://failed"};
constexpr std::array<std::string_view, 4> overlay_region_events{"capture://started", "capture://captured",
                                                                "capture://failed", "selection://end"};
constexpr std::array<std::string_view, 2> selection_events{"selection://start", "selection://end"};

bool pages_listen(Host& app, CaptureMode mode) {
    const bool region = mode == CaptureMode::Region;
    const std::span<const std::string_view> overlay =
        region ? std::span<const std::string_view>(overlay_region_events) : overlay_events;
    if (!app.wait_for_listeners(overlay_label, overlay, page_wait)) {
        VLOG_WARN(target, "capture shortcut ignored: the {} page does not listen yet", overlay_label);
        return false;
    }
    if (region && !app.wait_for_listeners(selection::selection_label, selection_events, page_wait)) {
        VLOG_WARN(target, "capture shortcut ignored: the {} page does not listen yet",
                  selection::selection_label);
        return false;
    }
    return true;
}

}  // namespace

void trace_when_pages_listen(Host& app) {
    auto spawned = app.spawn_detached([&app] {
        // Generous: on a busy machine the engine may take long to load the pages.
        const std::chrono::milliseconds limit = std::chrono::minutes(2);
        if (app.wait_for_listeners(overlay_label, overlay_region_events, limit) &&
            app.wait_for_listeners(selection::selection_label, selection_events, limit)) {
            trace::step("listening", 0);
        }
    });
    if (!spawned) VLOG_ERROR(target, "could not wait for the pages to listen: {}", spawned.error());
}

void on_capture_shortcut(Host& app, CaptureMode mode) {
    CaptureState& state = app.capture_state();
    if (const auto open = state.selecting_capture_id()) {
        selection::finish_selection(app, *open, selection::Cancelled{});
    }
    if (!pages_listen(app, mode)) return;
    const auto capture_id = state.begin_capture();
    if (!capture_id) {
        VLOG_INFO(target, "capture shortcut ignored: a capture is running");
        return;
    }
    try {
        run_capture(app, state, *capture_id, mode);
    } catch (const std::exception& error) {
        VLOG_ERROR(target, "capture {} ended abnormally: {}", *capture_id, error.what());
    } catch (...) {
        VLOG_ERROR(target, "capture {} ended abnormally", *capture_id);
    }
    state.reset_running_phase();
}

void run_capture(Host& app, CaptureState& state, CaptureId capture_id, CaptureMode mode) {
    const auto started = Clock::now();
    {
        nlohmann::ordered_json payload;
        payload["captureId"] = capture_id;
        payload["mode"] = capture_mode_json(mode);
        emit_to_overlay(app, "capture://started", compact(payload));
        trace::step("started", capture_id);
    }
    auto cursor = app.screen().cursor_position();
    if (!cursor)
        return fail_capture(app, state, capture_id,
                            fmt::format("Mausposition nicht lesbar: {}", cursor.error()));
    const std::int32_t x = pointer_coordinate(cursor->x);
    const std::int32_t y = pointer_coordinate(cursor->y);

    std::expected<Grabbed, std::string> grabbed;
    try {
        grabbed = grab_monitor_at(app, x, y);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        grabbed = std::unexpected(
            fmt::format("Bildschirmaufnahme abgestürzt: {}", text.empty() ? "ohne Text" : text));
    } catch (...) {
        grabbed = std::unexpected(std::string("Bildschirmaufnahme abgestürzt: ohne Text"));
    }
    if (!grabbed) return fail_capture(app, state, capture_id, grabbed.error());

    trace::step("grabbed", capture_id);
    const MonitorBounds bounds = grabbed->bounds;
    VLOG_INFO(target, "capture {} ({}): {}x{} of monitor {} in {} ms", capture_id, capture_mode_debug(mode),
              grabbed->image.width, grabbed->image.height, debug_monitor_bounds(bounds),
              whole_ms_since(started));
    state.store_capture(std::make_shared<const image::RgbaImage>(std::move(grabbed->image)), capture_id,
                        bounds);
    if (mode == CaptureMode::Region)
        start_early_jpeg(app, state, capture_id);
    else
        state.early_jpeg().drop();
    {
        nlohmann::ordered_json payload;
        payload["captureId"] = capture_id;
        emit_to_overlay(app, "capture://captured", compact(payload));
        trace::step("captured", capture_id);
    }
    if (mode == CaptureMode::Region) {
        // Prepared while the phase is still running: no other capture can start and no selection
        // is open, so a later capture's shown mark can never be cleared by this one.
        auto& selection_state = app.selection_state();
        selection_state.set_started_at(started);
        selection_state.clear_shown();
    }
    state.finish_capture_phase(capture_id, mode);
    if (mode == CaptureMode::Fullscreen) return;

    // A press on another thread may have ended this selection already; its window then never
    // hears of it, rather than hearing "start" after "end".
    if (!state.is_selecting(capture_id)) return;
    nlohmann::ordered_json payload;
    payload["captureId"] = capture_id;
    if (auto sent = app.emit_to(selection::selection_label, "selection://start", compact(payload)); !sent) {
        selection::finish_selection(
            app, capture_id,
            selection::Failed{fmt::format("Auswahlfenster nicht erreichbar: {}", sent.error())});
        return;
    }
    auto watchdog =
        app.spawn_detached([&app, capture_id] { selection::selection_watchdog(app, capture_id); });
    if (!watchdog) {
        // Without a watchdog a selection whose window never shows would stay open for good.
        VLOG_ERROR(target, "could not start the watchdog of selection {}: {}", capture_id, watchdog.error());
        selection::finish_selection(
            app, capture_id,
            selection::Failed{fmt::format("Auswahl-Überwachung konnte nicht starten: {}", watchdog.error())});
    }
}

}  // namespace varnex_lib::capture
