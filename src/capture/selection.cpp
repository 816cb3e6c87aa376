/*
 * Shows the selection window over the captured monitor and ends the selection, whether the page,
 * Escape or the watchdog asks for it. All three meet in finish_selection, where end_selecting on
 * the capture state decides whether the call goes on; a refused call returns false and leaves
 * windows and keys alone. selection_show saves the previous foreground window and registers
 * Escape, and both the normal end and show_clean_up undo this. The shown mark tells the watchdog
 * that the window came up.
 */
#include "src/capture/selection.hpp"

#include <utility>

#include <fmt/format.h>

#include "src/common/log.hpp"
#include "src/common/trace.hpp"

namespace varnex_lib::selection {

namespace {

constexpr const char* target = "selection";
constexpr std::string_view escape_accelerator = "Escape";
// The selection page shows the frozen screen under a black layer at half opacity.
constexpr double page_darkening = 0.5;

std::string wrong_window(std::string_view caller) {
    return fmt::format("nur das Auswahlfenster, nicht '{}'", caller);
}

// A hide from another thread is posted and may fail later, on the main thread.
void hide_selection_window(Host& app) {
    app.hide_window(selection_label, [](const std::string& error) {
        VLOG_ERROR(target, "could not hide the selection window: {}", error);
    });
}

// Undoes the window steps of a show that did not complete. The capture phase is left alone: if the
// selection still runs, the shown mark was not set for it, so the watchdog can end it.
void show_clean_up(Host& app) {
    release_escape(app);
    hide_selection_window(app);
    foreground::restore_foreground(app, app.selection_state().previous);
}

// The window steps of selection_show; the first failure stops them.
std::expected<bool, std::string> show_on_monitor(Host& app, const capture::MonitorBounds& bounds) {
    // Used before showing, so that the window comes up on the captured monitor, and again
    // afterwards, because a window manager may pick its own position when a window appears.
    const auto place = [&] {
        return foreground::place_window(app, selection_label, bounds.x, bounds.y, bounds.width,
                                        bounds.height);
    };
    if (auto placed = place(); !placed) return std::unexpected(std::move(placed.error()));
    if (auto shown = app.show_window(selection_label); !shown)
        return std::unexpected(std::move(shown.error()));
    if (auto placed = place(); !placed) return std::unexpected(std::move(placed.error()));
    if (auto top = foreground::force_topmost(app, selection_label); !top)
        return std::unexpected(std::move(top.error()));
    // A result of false is no failure here: the selection continues and the final log line reports
    // it.
    return foreground::take_foreground(app, selection_label);
}

}  // namespace

void SelectionState::set_started_at(Instant instant) {
    std::lock_guard lock(started_mutex_);
    started_at_ = instant;
}

// Empties the value, so one start time serves one log line; a later show without a new start logs
// "?".
std::optional<Instant> SelectionState::take_started_at() {
    std::lock_guard lock(started_mutex_);
    return std::exchange(started_at_, std::nullopt);
}

void SelectionState::set_shown(CaptureId capture_id) {
    std::lock_guard lock(shown_mutex_);
    shown_ = capture_id;
}

void SelectionState::clear_shown() {
    std::lock_guard lock(shown_mutex_);
    shown_.reset();
}

std::optional<CaptureId> SelectionState::shown() const {
    std::lock_guard lock(shown_mutex_);
    return shown_;
}

std::expected<void, std::string> selection_show(Host& app, std::string_view caller, CaptureId capture_id) {
    if (caller != selection_label) return std::unexpected(wrong_window(caller));
    trace::step("show", capture_id);
    auto& captures = app.capture_state();
    // Turns away a request for a selection that has ended, before a window or key is touched. The
    // same question is asked again after Escape is registered.
    if (!captures.is_selecting(capture_id)) {
        return std::unexpected(fmt::format("Auswahl {} läuft nicht (mehr)", capture_id));
    }
    auto stored = captures.clone_stored_capture(capture_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const capture::MonitorBounds bounds = stored->monitor;
    // From the window's first frame the user sees the frozen screen as the page is about to show
    // it, not a dark window while the page draws; without the picture the cover is still there.
    if (stored->image) {
        if (auto covered = app.cover_window(selection_label, *stored->image, page_darkening); !covered)
            VLOG_ERROR(target, "the selection window shows no screenshot until its page has drawn: {}",
                       covered.error());
    }
    // Gives up this function's hold on the screenshot before the window steps; the bounds were
    // copied out, and nothing below reads the pixels.
    stored->image.reset();

    auto& state = app.selection_state();
    // Must come before show_on_monitor, which takes the foreground. From here on, both failure
    // exits go through show_clean_up, which empties the slot again.
    foreground::remember_foreground(app, state.previous, selection_label);
    auto foreground = show_on_monitor(app, bounds);
    if (!foreground) {
        show_clean_up(app);
        return std::unexpected(std::move(foreground.error()));
    }
    register_selection_escape(app, capture_id);
    // The selection may have ended while the window was coming up, and its release of Escape may
    // have run before the registration above. An end before this check is seen here and the key
    // released; a later end finds the key registered and releases it itself. With no selection
    // running the optional is empty, which also counts as different.
    if (captures.selecting_capture_id() != capture_id) {
        show_clean_up(app);
        return std::unexpected(fmt::format("Auswahl {} endete beim Einblenden", capture_id));
    }
    // Set after the second check, so a show that was overtaken leaves no mark for the watchdog.
    state.set_shown(capture_id);
    trace::step("shown", capture_id);
    const std::string elapsed = format_elapsed_ms(state.take_started_at());
    VLOG_INFO(target, "selection {} shown on {}, foreground: {}, {} ms after the shortcut", capture_id,
              capture::debug_monitor_bounds(bounds), *foreground, elapsed);
    return {};
}

std::expected<bool, std::string> selection_finish(Host& app, std::string_view caller, CaptureId capture_id,
                                                  SelectionResult result) {
    // Restricts this command to the selection page; Escape and the watchdog call finish_selection
    // directly.
    if (caller != selection_label) return std::unexpected(wrong_window(caller));
    trace::step("finish", capture_id);
    return finish_selection(app, capture_id, std::move(result));
}

bool finish_selection(Host& app, CaptureId capture_id, SelectionResult result) {
    auto& captures = app.capture_state();
    // Gate for everything below. If Escape is pressed just as the page confirms, the call that is
    // refused here logs its result as dropped and sends no event.
    if (!captures.end_selecting(capture_id)) {
        VLOG_INFO(target, "selection {} already ended, {} dropped", capture_id,
                  debug_selection_result(result));
        return false;
    }
    release_escape(app);
    if (app.has_window(selection_label)) hide_selection_window(app);
    foreground::restore_foreground(app, app.selection_state().previous);
    VLOG_INFO(target, "selection {} ended: {}", capture_id, debug_selection_result(result));
    // Failed discards the region image kept for the AI; other results, such as Cancelled, leave it
    // in place.
    if (std::holds_alternative<Failed>(result)) captures.clear_sent_region();

    nlohmann::ordered_json payload;
    payload["captureId"] = capture_id;
    payload["result"] = selection_result_json(result);
    const std::string text = payload.dump();
    // Both windows get the same text, serialized once. A failed send is logged and neither stops
    // the other send nor changes the return value, as the selection has ended by now.
    for (const std::string_view label : {overlay_label, selection_label}) {
        if (auto sent = app.emit_to(label, "selection://end", text); !sent) {
            VLOG_ERROR(target, "could not send {} to '{}': {}", "selection://end", label, sent.error());
        }
    }
    return true;
}

// A failed registration is logged and the selection carries on without the global key. The
// callback keeps a reference to the host, which must therefore outlive the registration.
void register_selection_escape(Host& app, CaptureId capture_id) {
    auto registered = app.register_shortcut(escape_accelerator, [&app, capture_id](bool pressed) {
        on_selection_escape(app, capture_id, pressed);
    });
    if (!registered) {
        VLOG_ERROR(target, "Esc not registered globally during selection {}: {}", capture_id,
                   registered.error());
    }
}

void release_escape(Host& app) {
    auto registered = app.is_shortcut_registered(escape_accelerator);
    // Escape is not registered, so a repeated release ends here without an error.
    if (registered && !*registered) return;
    // If the query itself failed, no unregistering is tried; its error takes the place of the
    // release result and is logged below.
    auto released = registered ? app.unregister_shortcut(escape_accelerator)
                               : std::expected<void, std::string>(std::unexpected(registered.error()));
    if (!released) {
        VLOG_ERROR(target, "could not release Esc after the selection: {}", released.error());
    }
}

void on_selection_escape(Host& app, CaptureId capture_id, bool pressed) {
    // The callback reports press and release; acting on the press alone gives one cancel per
    // keystroke.
    if (!pressed) return;
    VLOG_INFO(target, "shortcut {} -> cancel selection {}", escape_accelerator, capture_id);
    // The cancel leads to release_escape, which on this thread would unregister the shortcut from
    // within its own callback.
    auto started = app.spawn_detached([&app, capture_id] { cancel_selection_on_escape(app, capture_id); });
    if (!started) {
        VLOG_ERROR(target, "could not start the thread that cancels selection {}: {}", capture_id,
                   started.error());
    }
}

void cancel_selection_on_escape(Host& app, CaptureId capture_id) {
    if (finish_selection(app, capture_id, Cancelled{})) return;
    // The selection had already ended, but Escape can still be registered by a show that was
    // overtaken. It is released if no selection runs; otherwise the key may belong to the newer
    // one and stays.
    if (!app.capture_state().selecting_capture_id()) release_escape(app);
}

// Blocks its thread for the whole delay, then ends the selection as Failed if it is still running
// without having been shown. A selection that ends between the check and finish_selection is
// caught by end_selecting there.
void selection_watchdog(Host& app, CaptureId capture_id) {
    app.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(watchdog_delay));
    if (app.selection_state().shown() == capture_id) return;
    if (!app.capture_state().is_selecting(capture_id)) return;
    finish_selection(
        app, capture_id,
        Failed{fmt::format("Auswahlfenster hat sich nach {} s nicht gezeigt", watchdog_delay.count())});
}

// Gives "?" without a start time and "0" for one that lies in the future. Fractions are cut off,
// so 1234.9 ms becomes "1234".
std::string format_elapsed_ms(std::optional<Instant> instant) {
    if (!instant) return "?";
    const auto elapsed = std::chrono::steady_clock::now() - *instant;
    if (elapsed.count() < 0) return "0";
    return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace varnex_lib::selection
