#pragma once
// A fake application for the capture, selection and overlay modules: recorded events, windows,
// shortcuts and window operations, a scripted screen, and threads that a test can wait for.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "src/capture/capture_host.hpp"
#include "src/capture/capture_state.hpp"
#include "src/capture/selection.hpp"

namespace varnex_test {

struct SentEvent {
    std::string label;
    std::string event;
    std::string payload;
    friend bool operator==(const SentEvent&, const SentEvent&) = default;
    friend void PrintTo(const SentEvent& e, std::ostream* out) {
        *out << e.label << " " << e.event << " " << e.payload;
    }
};

class FakeScreen : public platform::Screen {
  public:
    std::expected<platform::Point, std::string> cursor{platform::Point{10, 10}};
    std::vector<platform::Monitor> monitor_list{{0, 0, 64, 32}};
    std::optional<std::string> monitor_error;
    std::optional<std::string> grab_error;
    bool grab_throws = false;
    std::vector<std::vector<platform::WindowId>> grab_excludes;
    std::function<void()> on_grab;  // called as the grab begins

    std::expected<platform::Point, std::string> cursor_position() override;
    std::expected<std::vector<platform::Monitor>, std::string> monitors() override;
    std::expected<std::optional<platform::Monitor>, std::string> monitor_at(std::int32_t x,
                                                                            std::int32_t y) override;
    std::expected<platform::RgbaImage, std::string> grab(
        const platform::Monitor& monitor, std::span<const platform::WindowId> exclude) override;
};

class FakeWindowOps : public platform::WindowOps {
  public:
    struct Placement {
        std::int32_t x, y;
        std::uint32_t width, height;
        friend bool operator==(const Placement&, const Placement&) = default;
    };
    std::mutex mutex;
    std::map<platform::WindowId, Placement> placements;
    std::vector<std::string> calls;  // "place 2", "topmost 2", "foreground 2"
    std::optional<platform::WindowId> current_foreground;
    std::set<platform::WindowId> windows{1, 2, 100};
    bool grant_foreground = true;
    std::optional<std::string> place_error;
    std::optional<std::string> topmost_error;

    std::expected<void, std::string> place(platform::WindowId window, std::int32_t x, std::int32_t y,
                                           std::uint32_t width, std::uint32_t height) override;
    std::expected<void, std::string> force_topmost(platform::WindowId window) override;
    std::optional<platform::WindowId> foreground() override;
    bool set_foreground(platform::WindowId window) override;
    bool is_window(platform::WindowId window) override;
};

class FakeHost : public varnex_lib::capture::Host {
  public:
    FakeHost();
    ~FakeHost() override;

    varnex_lib::capture::CaptureState captures;
    varnex_lib::selection::SelectionState selections;
    FakeScreen fake_screen;
    FakeWindowOps ops;
    // Integration tests put the X11 implementations in place of the fakes.
    platform::Screen* real_screen = nullptr;
    platform::WindowOps* real_ops = nullptr;

    // Window labels with their X ids: "overlay" is 1, "selection" is 2.
    std::map<std::string, platform::WindowId, std::less<>> handles{{"overlay", 1}, {"selection", 2}};
    std::set<std::string, std::less<>> handle_failures;
    std::set<std::string, std::less<>> emit_failures;
    // Pages that do not listen (still loading): waiting for their listeners runs out.
    std::set<std::string, std::less<>> deaf_pages;
    std::optional<std::string> show_error;
    std::optional<std::string> hide_error;
    std::optional<std::string> register_error;
    std::optional<std::string> spawn_error;
    // While closed, sleep_for waits until the test opens it (or the host is destroyed).
    bool sleep_gate_open = true;
    // Runs on each show of a window, after it is recorded: another thread's work meanwhile.
    std::function<void(std::string_view label)> while_showing;
    // A task on the blocking pool fails with this fatal error before it gets to its work.
    std::optional<std::string> blocking_throws;

    std::vector<SentEvent> events() const;
    // "cover selection 2x2 0.5" (the picture's size and darkening), "show selection", "hide selection"
    std::vector<std::string> window_calls() const;
    // "hold overlay", "grab", "release overlay": the holds of the windows' shapes and the grabs.
    std::vector<std::string> holds() const;
    // The durations asked of sleep_for, in the order asked.
    std::vector<std::chrono::milliseconds> sleeps() const;
    bool escape_registered() const;
    // Runs the Escape handler as the shortcut service would.
    void press_escape(bool pressed = true);
    void open_sleep_gate();
    // Waits until every thread started through spawn_detached has ended.
    void wait_for_threads();

    varnex_lib::capture::CaptureState& capture_state() override { return captures; }
    varnex_lib::selection::SelectionState& selection_state() override { return selections; }
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             std::string payload_json) override;
    bool wait_for_listeners(std::string_view label, std::span<const std::string_view> events,
                            std::chrono::milliseconds timeout) override;
    bool has_window(std::string_view label) override;
    std::expected<platform::WindowId, std::string> native_handle(std::string_view label) override;
    std::vector<platform::WindowId> hold_windows(std::span<const std::string_view> labels) override;
    void release_windows(std::span<const std::string_view> labels) override;
    std::expected<void, std::string> cover_window(std::string_view label, const platform::RgbaImage& picture,
                                                  double darken) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    void hide_window(std::string_view label, std::function<void(const std::string&)> failed) override;
    std::expected<void, std::string> register_shortcut(std::string_view accelerator,
                                                       std::function<void(bool)> handler) override;
    std::expected<bool, std::string> is_shortcut_registered(std::string_view accelerator) override;
    std::expected<void, std::string> unregister_shortcut(std::string_view accelerator) override;
    platform::Screen& screen() override { return real_screen ? *real_screen : fake_screen; }
    platform::WindowOps& window_ops() override { return real_ops ? *real_ops : ops; }
    std::expected<void, std::string> spawn_detached(std::function<void()> body) override;
    void sleep_for(std::chrono::milliseconds duration) override;
    std::expected<void, std::string> run_blocking(std::string_view name, std::function<void()> task) override;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SentEvent> events_;
    std::vector<std::string> window_calls_;
    std::vector<std::string> holds_;
    std::vector<std::chrono::milliseconds> sleeps_;
    std::map<std::string, std::function<void(bool)>, std::less<>> shortcuts_;
    int running_threads_ = 0;
    bool closing_ = false;
};

// A w × h screenshot whose pixel (x, y) is (x, y, x + y, 255) modulo 256.
platform::RgbaImage gradient_image(std::uint32_t width, std::uint32_t height);

}  // namespace varnex_test
