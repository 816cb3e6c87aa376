#pragma once
// The native side of the region selection: the selection window is shown over the captured
// monitor, Escape becomes a global shortcut, a watchdog ends a selection whose window never
// showed, and every end goes through finish_selection exactly once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "src/capture/capture_host.hpp"
#include "src/capture/capture_json.hpp"
#include "src/capture/capture_state.hpp"
#include "src/capture/foreground.hpp"

namespace varnex_lib::selection {

using capture::CaptureId;
using capture::Host;
using Instant = std::chrono::steady_clock::time_point;

class SelectionState {
  public:
    foreground::ForegroundSlot previous;

    void set_started_at(Instant instant);
    std::optional<Instant> take_started_at();
    void set_shown(CaptureId capture_id);
    void clear_shown();
    std::optional<CaptureId> shown() const;

  private:
    mutable std::mutex started_mutex_;
    std::optional<Instant> started_at_;
    mutable std::mutex shown_mutex_;
    std::optional<CaptureId> shown_;
};

struct Selected {
    capture::Rect rect;
    friend bool operator==(const Selected&, const Selected&) = default;
};
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
using SelectionResult = std::variant<Selected, Cancelled, Failed>;

std::string debug_selection_result(const SelectionResult& result);
nlohmann::ordered_json selection_result_json(const SelectionResult& result);
// `repeated`: the table of the document that `value` sits in. A repeated "kind" is refused, and a
// repeated member of the variant that "kind" names; other keys are ignored, repeated or not.
capture::json_read::Read<SelectionResult> read_selection_result(
    const nlohmann::json& value, const shell::RepeatedKeys& repeated = shell::no_repeated_keys());

inline constexpr std::string_view selection_label = "selection";
inline constexpr std::string_view overlay_label = "overlay";
inline constexpr std::chrono::seconds watchdog_delay{5};

// Commands (main thread).
[[nodiscard]] std::expected<void, std::string> selection_show(Host& app, std::string_view caller,
                                                              CaptureId capture_id);
[[nodiscard]] std::expected<bool, std::string> selection_finish(Host& app, std::string_view caller,
                                                                CaptureId capture_id, SelectionResult result);

bool finish_selection(Host& app, CaptureId capture_id, SelectionResult result);
void register_selection_escape(Host& app, CaptureId capture_id);
void release_escape(Host& app);
void on_selection_escape(Host& app, CaptureId capture_id, bool pressed);
void cancel_selection_on_escape(Host& app, CaptureId capture_id);
void selection_watchdog(Host& app, CaptureId capture_id);
std::string format_elapsed_ms(std::optional<Instant> instant);

}  // namespace varnex_lib::selection
