/*
 * Declares window calls that take a label instead of a handle and report failures as error text. A
 * caller keeps one ForegroundSlot for as long as its window is in front: remember_foreground fills
 * it and restore_foreground empties it. set_window_bounds is place_window with its failure logged.
 */
#pragma once
// Native window operations on the program's windows by label, and the saved-foreground slots
// through which a window hands the foreground back.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_ops.hpp"
#include "src/capture/capture_host.hpp"
#include "src/common/log.hpp"

namespace varnex_lib::foreground {

struct Previous {
    platform::WindowId handle = 0;
    friend bool operator==(const Previous&, const Previous&) = default;
};
std::string debug_previous(const Previous& previous);  // Previous(12345)

// Locked only to store or take its value, never across a window call.
class ForegroundSlot {
  public:
    // Overwrites an earlier value: the slot holds one window, not a stack.
    void store(Previous previous);
    std::optional<Previous> take();
    std::optional<Previous> peek() const;

  private:
    // Mutable so that the const peek can lock it.
    mutable std::mutex mutex_;
    std::optional<Previous> value_;
};

using capture::Host;

[[nodiscard]] std::expected<void, std::string> place_window(Host& host, std::string_view label,
                                                            std::int32_t x, std::int32_t y,
                                                            std::uint32_t width, std::uint32_t height);
[[nodiscard]] std::expected<void, std::string> force_topmost(Host& host, std::string_view label);
// An error means that the lookup or the call failed; false means that the foreground was not
// granted.
[[nodiscard]] std::expected<bool, std::string> take_foreground(Host& host, std::string_view label);
void remember_foreground(Host& host, ForegroundSlot& slot, std::string_view label);
// False covers both an empty slot and a saved window that could not be activated.
bool restore_foreground(Host& host, ForegroundSlot& slot);

// Hands the result back unchanged, so a call can be wrapped in place. The action must fit the
// sentence: "place" and "main" log "could not place 'main': ...".
template <class T>
[[nodiscard]] std::expected<T, std::string> log_window_failure(std::string_view label,
                                                               std::string_view action,
                                                               std::expected<T, std::string> result) {
    if (!result) {
        VLOG_ERROR("overlay", "could not {} '{}': {}", action, label, result.error());
    }
    return result;
}

[[nodiscard]] std::expected<void, std::string> set_window_bounds(Host& host, std::string_view label,
                                                                 std::int32_t x, std::int32_t y,
                                                                 std::uint32_t width, std::uint32_t height);

}  // namespace varnex_lib::foreground
