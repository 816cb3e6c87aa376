/*
 * Holds what the threads of the capture flow share. CaptureState guards the phase, the latest
 * screenshot and the last sent region with one mutex; the phase goes from Idle to Running in
 * begin_capture, then to Selecting or back to Idle in finish_capture_phase, and end_selecting
 * leaves Selecting. EarlyJpeg, with its own lock, hands one JPEG from the thread that delivers it
 * to the one that takes it. Capture ids tie the steps together, so a call that comes late with an
 * old id finds no match.
 */
#include "src/capture/capture_state.hpp"

#include <fmt/format.h>

namespace varnex_lib::capture {

std::string debug_rect(const Rect& rect) {
    return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", rect.x, rect.y, rect.width,
                       rect.height);
}

std::string debug_rect(const std::optional<Rect>& rect) {
    return rect ? fmt::format("Some({})", debug_rect(*rect)) : std::string("None");
}

std::string debug_monitor_bounds(const MonitorBounds& bounds) {
    return fmt::format("MonitorBounds {{ x: {}, y: {}, width: {}, height: {} }}", bounds.x, bounds.y,
                       bounds.width, bounds.height);
}

const char* capture_mode_json(CaptureMode mode) {
    return mode == CaptureMode::Fullscreen ? "fullscreen" : "region";
}

const char* capture_mode_debug(CaptureMode mode) {
    return mode == CaptureMode::Fullscreen ? "Fullscreen" : "Region";
}

// Has to come before deliver and take for the same id, since both turn away an id that is not
// expected. A take still waiting for an earlier id wakes up, sees the change and returns nothing.
void EarlyJpeg::expect(CaptureId capture_id) {
    {
        std::lock_guard lock(mutex_);
        capture_id_ = capture_id;
        running_ = true;
        jpeg_.reset();
    }
    done_.notify_all();
}

void EarlyJpeg::deliver(CaptureId capture_id, std::optional<Bytes> jpeg) {
    {
        std::lock_guard lock(mutex_);
        // Accepts just the first delivery for the expected id. A nullopt counts as one too: it
        // ends the wait at once, and take returns nothing.
        if (capture_id_ != capture_id || !running_) return;
        running_ = false;
        jpeg_ = std::move(jpeg);
    }
    done_.notify_all();
}

void EarlyJpeg::drop() {
    {
        std::lock_guard lock(mutex_);
        capture_id_.reset();
        running_ = false;
        jpeg_.reset();
    }
    done_.notify_all();
}

// Hands the JPEG out once: a successful take clears the id, so a second one returns immediately.
// After a timeout the expectation stays in place, and a later delivery can still be taken.
std::optional<EarlyJpeg::Bytes> EarlyJpeg::take(CaptureId capture_id, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (capture_id_ != capture_id) return std::nullopt;
    done_.wait_for(lock, patience, [&] { return capture_id_ != capture_id || !running_; });
    // The wait releases the lock, so the id may have changed meanwhile and the wait may have ended
    // by timeout; everything is tested again.
    if (capture_id_ != capture_id || running_ || !jpeg_) return std::nullopt;
    std::optional<Bytes> taken = std::move(jpeg_);
    capture_id_.reset();
    jpeg_.reset();
    return taken;
}

// Test and change happen under one lock, so of two presses at once only one gets an id. A refused
// press uses up no number.
std::optional<CaptureId> CaptureState::begin_capture() {
    std::lock_guard lock(mutex_);
    if (!std::holds_alternative<Idle>(phase_)) return std::nullopt;
    phase_ = Running{};
    return ++last_capture_id_;
}

// Acts on Running alone, so a selection that is already open is not ended by it.
void CaptureState::reset_running_phase() {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<Running>(phase_)) phase_ = Idle{};
}

// Replaces the previous screenshot, whose id clone_stored_capture refuses from then on.
void CaptureState::store_capture(image::SharedImage image, CaptureId capture_id, MonitorBounds monitor) {
    std::lock_guard lock(mutex_);
    stored_ = StoredCapture{std::move(image), capture_id, monitor};
}

void CaptureState::finish_capture_phase(CaptureId capture_id, CaptureMode mode) {
    std::lock_guard lock(mutex_);
    // Without a running capture nothing changes, so a phase that was reset in the meantime does
    // not turn into Selecting.
    if (!std::holds_alternative<Running>(phase_)) return;
    if (mode == CaptureMode::Region) {
        phase_ = Selecting{capture_id};
    } else {
        phase_ = Idle{};
    }
}

// True for only one caller per selection: if two try to end capture 7, the second finds Idle and
// gets false.
bool CaptureState::end_selecting(CaptureId capture_id) {
    std::lock_guard lock(mutex_);
    const auto* selecting = std::get_if<Selecting>(&phase_);
    if (!selecting || selecting->capture_id != capture_id) return false;
    phase_ = Idle{};
    return true;
}

// The answer can be outdated once the lock is released; code that must act on it exactly once
// needs the result of end_selecting.
bool CaptureState::is_selecting(CaptureId capture_id) const {
    std::lock_guard lock(mutex_);
    const auto* selecting = std::get_if<Selecting>(&phase_);
    return selecting && selecting->capture_id == capture_id;
}

std::optional<CaptureId> CaptureState::selecting_capture_id() const {
    std::lock_guard lock(mutex_);
    if (const auto* selecting = std::get_if<Selecting>(&phase_)) return selecting->capture_id;
    return std::nullopt;
}

std::expected<StoredImage, std::string> CaptureState::clone_stored_capture(CaptureId capture_id) const {
    std::lock_guard lock(mutex_);
    if (!stored_) return std::unexpected(fmt::format("Aufnahme {} ist nicht vorhanden", capture_id));
    // A different message from the case above: with capture 4 stored, asking for 3 names 4 as the
    // current one.
    if (stored_->capture_id != capture_id) {
        return std::unexpected(fmt::format("Aufnahme {} ist nicht mehr vorhanden (aktuell: {})", capture_id,
                                           stored_->capture_id));
    }
    return StoredImage{stored_->image, stored_->monitor};
}

void CaptureState::keep_sent_region(CaptureId capture_id, SharedPng png) {
    std::lock_guard lock(mutex_);
    // A slow request for capture 4 must not displace the region of capture 5. An equal id does
    // replace it, so the latest region sent for a capture counts.
    if (sent_region_ && sent_region_->capture_id > capture_id) return;
    sent_region_ = SentRegion{std::move(png), capture_id};
}

std::expected<SharedPng, std::string> CaptureState::clone_sent_region(CaptureId capture_id) const {
    std::lock_guard lock(mutex_);
    if (!sent_region_) {
        return std::unexpected(fmt::format("Ausschnitt von Aufnahme {} ist nicht vorhanden", capture_id));
    }
    if (sent_region_->capture_id != capture_id) {
        return std::unexpected(
            fmt::format("Ausschnitt von Aufnahme {} ist nicht mehr vorhanden (zuletzt gesendet: {})",
                        capture_id, sent_region_->capture_id));
    }
    // Returns a share of the PNG, so the caller's bytes stay valid even if the region is replaced
    // or cleared meanwhile.
    return sent_region_->png;
}

void CaptureState::clear_sent_region() {
    std::lock_guard lock(mutex_);
    sent_region_.reset();
}

CapturePhase CaptureState::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

}  // namespace varnex_lib::capture
