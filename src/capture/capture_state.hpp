#pragma once
// The managed state of the capture flow: phase, capture ids, the last screenshot and the last
// region image sent to the AI. One mutex; every operation is one short critical section.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/image/image.hpp"

namespace varnex_lib::capture {

using CaptureId = std::uint64_t;

// A region in screenshot pixels, origin at the top-left pixel.
struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
std::string debug_rect(const Rect& rect);
std::string debug_rect(const std::optional<Rect>& rect);

// Where the captured monitor lies on the desktop, in physical pixels.
struct MonitorBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const MonitorBounds&, const MonitorBounds&) = default;
};
std::string debug_monitor_bounds(const MonitorBounds& bounds);

enum class CaptureMode { Fullscreen, Region };
const char* capture_mode_json(CaptureMode mode);   // "fullscreen", "region"
const char* capture_mode_debug(CaptureMode mode);  // "Fullscreen", "Region"

struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Running {
    friend bool operator==(const Running&, const Running&) = default;
};
struct Selecting {
    CaptureId capture_id = 0;
    friend bool operator==(const Selecting&, const Selecting&) = default;
};
using CapturePhase = std::variant<Idle, Running, Selecting>;

using SharedPng = std::shared_ptr<const std::vector<std::uint8_t>>;

struct StoredCapture {
    image::SharedImage image;
    CaptureId capture_id = 0;
    MonitorBounds monitor;
};

struct SentRegion {
    SharedPng png;
    CaptureId capture_id = 0;
};

struct StoredImage {
    image::SharedImage image;
    MonitorBounds monitor;
};

// The selection JPEG of a region capture, encoded from the moment its screenshot is stored, so
// that the selection page's request finds it done or on its way. One slot with its own lock: a
// newer capture replaces it, and a request takes it out. It only ever holds the bytes that
// encoding that capture's screenshot gives.
class EarlyJpeg {
  public:
    using Bytes = std::vector<std::uint8_t>;
    // An encoding for this capture has started; whatever the slot held is dropped.
    void expect(CaptureId capture_id);
    // That encoding's end: its bytes, or nothing when it failed (the request then encodes itself).
    void deliver(CaptureId capture_id, std::optional<Bytes> jpeg);
    void drop();
    // The bytes of this capture when its early encoding succeeded, after waiting for it while it
    // runs, at most `patience`; otherwise nothing.
    std::optional<Bytes> take(CaptureId capture_id, std::chrono::milliseconds patience);

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<CaptureId> capture_id_;
    bool running_ = false;
    std::optional<Bytes> jpeg_;
};

class CaptureState {
  public:
    std::optional<CaptureId> begin_capture();
    void reset_running_phase();
    void store_capture(image::SharedImage image, CaptureId capture_id, MonitorBounds monitor);
    void finish_capture_phase(CaptureId capture_id, CaptureMode mode);
    [[nodiscard]] bool end_selecting(CaptureId capture_id);
    [[nodiscard]] bool is_selecting(CaptureId capture_id) const;
    std::optional<CaptureId> selecting_capture_id() const;
    [[nodiscard]] std::expected<StoredImage, std::string> clone_stored_capture(CaptureId capture_id) const;
    void keep_sent_region(CaptureId capture_id, SharedPng png);
    [[nodiscard]] std::expected<SharedPng, std::string> clone_sent_region(CaptureId capture_id) const;
    void clear_sent_region();

    // For tests and log lines.
    CapturePhase phase() const;

    EarlyJpeg& early_jpeg() { return early_jpeg_; }

  private:
    mutable std::mutex mutex_;
    CapturePhase phase_ = Idle{};
    CaptureId last_capture_id_ = 0;
    std::optional<StoredCapture> stored_;
    std::optional<SentRegion> sent_region_;
    EarlyJpeg early_jpeg_;
};

}  // namespace varnex_lib::capture
