/*
 * Stands in for the application, the screen and the window operations, answering from fields that
 * a test sets and recording what was asked. FakeHost keeps its records, shortcuts and thread count
 * under one mutex, and one condition variable wakes both blocked sleepers and whoever waits for
 * detached threads to end. Its constructor hooks the fake screen's grab, so that grabs and window
 * holds land in one list and their order can be checked. Test callbacks and the Escape handler run
 * with the host's mutex free, because it is not recursive and they may call the host again.
 */
#include "tests/support/capture_fakes.hpp"

#include <stdexcept>
#include <thread>

namespace varnex_test {

platform::RgbaImage gradient_image(std::uint32_t width, std::uint32_t height) {
    platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Widening to size_t before multiplying keeps large sizes from wrapping at 32 bits. In
            // an image 64 wide, pixel (3, 2) starts at byte (2 * 64 + 3) * 4 = 524 and holds 3, 2,
            // 5, 255.
            std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 255;
        }
    }
    return image;
}

std::expected<platform::Point, std::string> FakeScreen::cursor_position() {
    return cursor;
}

std::expected<std::vector<platform::Monitor>, std::string> FakeScreen::monitors() {
    if (monitor_error) return std::unexpected(*monitor_error);
    return monitor_list;
}

std::expected<std::optional<platform::Monitor>, std::string> FakeScreen::monitor_at(std::int32_t x,
                                                                                    std::int32_t y) {
    if (monitor_error) return std::unexpected(*monitor_error);
    for (const auto& m : monitor_list) {
        // The right and bottom edges are exclusive: on the default 64x32 monitor x = 63 hits and x
        // = 64 misses. The sums are made in 64 bits so that a far position cannot overflow, and
        // where monitors overlap the first in the list wins.
        if (x >= m.position.x && y >= m.position.y &&
            x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
            y < m.position.y + static_cast<std::int64_t>(m.size.height)) {
            return m;
        }
    }
    // A point on no monitor is a success holding an empty optional, distinct from monitor_error.
    return std::optional<platform::Monitor>{};
}

std::expected<platform::RgbaImage, std::string> FakeScreen::grab(
    const platform::Monitor& monitor, std::span<const platform::WindowId> exclude) {
    // Recorded before the scripted failures, so failed grabs leave an entry too. With both
    // failures set, the throw wins over grab_error.
    grab_excludes.emplace_back(exclude.begin(), exclude.end());
    if (on_grab) on_grab();
    if (grab_throws) throw std::runtime_error("grab exploded");
    if (grab_error) return std::unexpected(*grab_error);
    return gradient_image(monitor.size.width, monitor.size.height);
}

std::expected<void, std::string> FakeWindowOps::place(platform::WindowId window, std::int32_t x,
                                                      std::int32_t y, std::uint32_t width,
                                                      std::uint32_t height) {
    std::lock_guard lock(mutex);
    // The attempt is logged even when it fails, whereas placements changes only on success and
    // keeps one entry per window, the latest.
    calls.push_back("place " + std::to_string(window));
    if (place_error) return std::unexpected(*place_error);
    placements[window] = {x, y, width, height};
    return {};
}

std::expected<void, std::string> FakeWindowOps::force_topmost(platform::WindowId window) {
    std::lock_guard lock(mutex);
    calls.push_back("topmost " + std::to_string(window));
    if (topmost_error) return std::unexpected(*topmost_error);
    return {};
}

std::optional<platform::WindowId> FakeWindowOps::foreground() {
    std::lock_guard lock(mutex);
    return current_foreground;
}

bool FakeWindowOps::set_foreground(platform::WindowId window) {
    std::lock_guard lock(mutex);
    calls.push_back("foreground " + std::to_string(window));
    // A refused request stays in calls but leaves current_foreground as it was. With the default
    // windows 1, 2 and 100, asking for 3 fails even while grant_foreground is true.
    if (!grant_foreground || !windows.contains(window)) return false;
    current_foreground = window;
    return true;
}

bool FakeWindowOps::is_window(platform::WindowId window) {
    std::lock_guard lock(mutex);
    return windows.contains(window);
}

FakeHost::FakeHost() {
    // A test that assigns its own on_grab replaces this hook, and "grab" then no longer appears in
    // holds(). The hook takes mutex_, so grab must not be called with it held.
    fake_screen.on_grab = [this] {
        std::lock_guard lock(mutex_);
        holds_.push_back("grab");
    };
}

FakeHost::~FakeHost() {
    {
        // Closing frees threads blocked in sleep_for, and only then can the wait below end.
        // Detached threads use this object's members, so they must all finish before it goes away.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    wait_for_threads();
}

std::vector<SentEvent> FakeHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> FakeHost::window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
}

std::vector<std::chrono::milliseconds> FakeHost::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

bool FakeHost::escape_registered() const {
    std::lock_guard lock(mutex_);
    return shortcuts_.contains("Escape");
}

void FakeHost::press_escape(bool pressed) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(mutex_);
        const auto found = shortcuts_.find("Escape");
        if (found == shortcuts_.end()) return;
        // The handler is copied and called after unlocking, so it can unregister Escape itself
        // without a deadlock or destroying the function that is running.
        handler = found->second;
    }
    handler(pressed);
}

void FakeHost::open_sleep_gate() {
    {
        std::lock_guard lock(mutex_);
        sleep_gate_open = true;
    }
    changed_.notify_all();
}

void FakeHost::wait_for_threads() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_threads_ == 0; });
}

std::expected<void, std::string> FakeHost::emit_to(std::string_view label, std::string_view event,
                                                   std::string payload_json) {
    std::lock_guard lock(mutex_);
    if (emit_failures.contains(label)) return std::unexpected(std::string("emit failed"));
    // A label without a window counts as a successful emit but leaves no event; a label in
    // emit_failures fails whether or not it has a window.
    if (!handles.contains(label)) return {};
    events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
    return {};
}

bool FakeHost::wait_for_listeners(std::string_view label, std::span<const std::string_view>,
                                  std::chrono::milliseconds) {
    std::lock_guard lock(mutex_);
    // Answers at once whatever the timeout and event names, so a deaf page costs a test no waiting
    // time.
    return !deaf_pages.contains(label);
}

bool FakeHost::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return handles.contains(label);
}

std::expected<platform::WindowId, std::string> FakeHost::native_handle(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (handle_failures.contains(label)) return std::unexpected(std::string("no native handle"));
    const auto found = handles.find(label);
    if (found == handles.end()) return std::unexpected(std::string("no window"));
    return found->second;
}

std::vector<platform::WindowId> FakeHost::hold_windows(std::span<const std::string_view> labels) {
    std::vector<platform::WindowId> held;
    for (const std::string_view label : labels) {
        // native_handle takes mutex_ itself, so the lock below must come after it. A label without
        // a usable handle is skipped: it is neither recorded nor returned, while release_windows
        // records every label it is given.
        auto handle = native_handle(label);
        if (!handle) continue;
        std::lock_guard lock(mutex_);
        holds_.push_back("hold " + std::string(label));
        held.push_back(*handle);
    }
    return held;
}

void FakeHost::release_windows(std::span<const std::string_view> labels) {
    std::lock_guard lock(mutex_);
    for (const std::string_view label : labels) holds_.push_back("release " + std::string(label));
}

std::vector<std::string> FakeHost::holds() const {
    std::lock_guard lock(mutex_);
    return holds_;
}

std::expected<void, std::string> FakeHost::cover_window(std::string_view label,
                                                        const platform::RgbaImage& picture, double darken) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back(fmt::format("cover {} {}x{} {}", label, picture.width, picture.height, darken));
    return {};
}

std::expected<void, std::string> FakeHost::show_window(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        window_calls_.push_back("show " + std::string(label));
        // A failed show is still recorded, but while_showing does not run for it.
        if (show_error) return std::unexpected(*show_error);
    }
    if (while_showing) while_showing(label);
    return {};
}

void FakeHost::hide_window(std::string_view label, std::function<void(const std::string&)> failed) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        window_calls_.push_back("hide " + std::string(label));
        error = hide_error;
    }
    // The callback runs on the caller's thread before hide_window returns, and not at all when the
    // hide succeeds.
    if (error) failed(*error);
}

std::expected<void, std::string> FakeHost::register_shortcut(std::string_view accelerator,
                                                             std::function<void(bool)> handler) {
    std::lock_guard lock(mutex_);
    if (register_error) return std::unexpected(*register_error);
    // A second registration is refused and the first handler stays, so the accelerator must be
    // unregistered before it can be given another.
    if (shortcuts_.contains(accelerator)) {
        return std::unexpected("HotKey already registered: " + std::string(accelerator));
    }
    shortcuts_.emplace(std::string(accelerator), std::move(handler));
    return {};
}

std::expected<bool, std::string> FakeHost::is_shortcut_registered(std::string_view accelerator) {
    std::lock_guard lock(mutex_);
    return shortcuts_.contains(accelerator);
}

std::expected<void, std::string> FakeHost::unregister_shortcut(std::string_view accelerator) {
    std::lock_guard lock(mutex_);
    const auto found = shortcuts_.find(accelerator);
    if (found == shortcuts_.end())
        return std::unexpected("HotKey not registered: " + std::string(accelerator));
    shortcuts_.erase(found);
    return {};
}

std::expected<void, std::string> FakeHost::spawn_detached(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (spawn_error) return std::unexpected(*spawn_error);
    // Counted before the thread starts, so that a wait_for_threads right after this call cannot
    // see zero and return too early.
    ++running_threads_;
    std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard done(mutex_);
        --running_threads_;
        // Notifying under the lock keeps changed_ alive during the call: a destructor waiting for
        // zero cannot go on until the lock is released.
        changed_.notify_all();
    }).detach();
    return {};
}

std::expected<void, std::string> FakeHost::run_blocking(std::string_view name, std::function<void()> task) {
    std::expected<void, std::string> result;
    // The task gets a thread of its own, and the join makes capturing locals by reference sound. A
    // task named "save" that throws "disk full" yields "task save failed: disk full"; something
    // thrown that is not a std::exception would end the program.
    std::thread worker([&] {
        try {
            if (blocking_throws) throw std::runtime_error(*blocking_throws);
            task();
        } catch (const std::exception& error) {
            result = std::unexpected("task " + std::string(name) + " failed: " + error.what());
        }
    });
    worker.join();
    return result;
}

void FakeHost::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(duration);
    // Real time plays no part: with the gate open this returns at once, and otherwise it blocks
    // until the gate opens or the host is destroyed, however short the duration.
    changed_.wait(lock, [&] { return sleep_gate_open || closing_; });
}

}  // namespace varnex_test
