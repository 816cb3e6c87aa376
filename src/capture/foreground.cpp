/*
 * Resolves a window label to a native handle through the host and runs the window operation on
 * that handle; a failed lookup comes back as the error text. The slot functions bracket a
 * takeover: remember_foreground saves the window in front, and restore_foreground takes that
 * handle out and activates it again. Remembering has to come before take_foreground, since
 * afterwards the window in front may be the program's own.
 */
#include "src/capture/foreground.hpp"

#include <utility>

#include <fmt/format.h>

namespace varnex_lib::foreground {

std::string debug_previous(const Previous& previous) {
    return fmt::format("Previous({})", static_cast<std::int64_t>(previous.handle));
}

void ForegroundSlot::store(Previous previous) {
    std::lock_guard lock(mutex_);
    value_ = previous;
}

std::optional<Previous> ForegroundSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
}

std::optional<Previous> ForegroundSlot::peek() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::expected<void, std::string> place_window(Host& host, std::string_view label, std::int32_t x,
                                              std::int32_t y, std::uint32_t width, std::uint32_t height) {
    // The largest signed 32-bit value. A width of 2147483648 is refused before the label is looked
    // up, so the window stays as it was.
    constexpr std::uint32_t limit = 2147483647;
    if (width > limit || height > limit) return std::unexpected("number too large to fit in target type");
    auto handle = host.native_handle(label);
    if (!handle) return std::unexpected(std::move(handle.error()));
    return host.window_ops().place(*handle, x, y, width, height);
}

std::expected<void, std::string> force_topmost(Host& host, std::string_view label) {
    auto handle = host.native_handle(label);
    if (!handle) return std::unexpected(std::move(handle.error()));
    return host.window_ops().force_topmost(*handle);
}

std::expected<bool, std::string> take_foreground(Host& host, std::string_view label) {
    auto handle = host.native_handle(label);
    if (!handle) return std::unexpected(std::move(handle.error()));
    return host.window_ops().set_foreground(*handle);
}

void remember_foreground(Host& host, ForegroundSlot& slot, std::string_view label) {
    const auto current = host.window_ops().foreground();
    if (!current) return;
    // If the labelled window is already in front, the slot keeps its earlier value, so a repeated
    // call doesn't lose the window to return to. A failed lookup doesn't prevent the saving.
    if (auto own = host.native_handle(label); own && *own == *current) return;
    slot.store(Previous{*current});
}

bool restore_foreground(Host& host, ForegroundSlot& slot) {
    // Taking empties the slot even if the activation below fails; a second restore then returns
    // false without a window call.
    const auto previous = slot.take();
    if (!previous) return false;
    auto& ops = host.window_ops();
    if (ops.is_window(previous->handle) && ops.set_foreground(previous->handle)) return true;
    VLOG_WARN("foreground", "could not give the foreground back to {}", debug_previous(*previous));
    return false;
}

std::expected<void, std::string> set_window_bounds(Host& host, std::string_view label, std::int32_t x,
                                                   std::int32_t y, std::uint32_t width,
                                                   std::uint32_t height) {
    return log_window_failure(label, "place", place_window(host, label, x, y, width, height));
}

}  // namespace varnex_lib::foreground
