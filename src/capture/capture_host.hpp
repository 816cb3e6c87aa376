#pragma once
// What the capture, selection and overlay modules need of the application: managed states,
// windows by label, events, the global-shortcut service, the platform and threads. The program
// serves it from the web-view shell; tests serve it from fakes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rgba_image.hpp"
#include "platform/screen.hpp"
#include "platform/window_ops.hpp"

namespace varnex_lib::selection {
class SelectionState;
}

namespace varnex_lib::capture {

class CaptureState;

class Host {
  public:
    virtual ~Host() = default;

    virtual CaptureState& capture_state() = 0;
    virtual selection::SelectionState& selection_state() = 0;

    // A label with no window receives nothing and is no failure.
    [[nodiscard]] virtual std::expected<void, std::string> emit_to(std::string_view label,
                                                                   std::string_view event,
                                                                   std::string payload_json) = 0;

    // Waits, at most `timeout`, until the page of window `label` listens to every one of
    // `events`: a page still loading hears nothing. True as well when no window has that label.
    [[nodiscard]] virtual bool wait_for_listeners(std::string_view label,
                                                  std::span<const std::string_view> events,
                                                  std::chrono::milliseconds timeout) = 0;

    [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
    [[nodiscard]] virtual std::expected<platform::WindowId, std::string> native_handle(
        std::string_view label) = 0;
    // The native handles of the windows with these labels (a label without a window or without a
    // handle has none), their shapes held as they are until `release_windows`: a grab keeps these
    // windows out of its image by their shapes, and a page that changes a shape meanwhile would
    // bring its window back into the image.
    [[nodiscard]] virtual std::vector<platform::WindowId> hold_windows(
        std::span<const std::string_view> labels) = 0;
    // From a thread other than the main thread only posted: the caller does not wait for the pages.
    virtual void release_windows(std::span<const std::string_view> labels) = 0;
    // What the window shows, until its page has drawn, when it is shown next: `picture` darkened
    // by `darken` (0 to 1) in place of the pages' background.
    [[nodiscard]] virtual std::expected<void, std::string> cover_window(std::string_view label,
                                                                        const platform::RgbaImage& picture,
                                                                        double darken) = 0;
    // From a thread other than the main thread this is only posted.
    [[nodiscard]] virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
    // Hides the window. A failure goes to `failed`: at once on the main thread or when the hide
    // cannot be posted, and on the main thread when a hide posted from another thread fails there.
    virtual void hide_window(std::string_view label,
                             std::function<void(const std::string& error)> failed) = 0;

    // The global-shortcut service. The handler runs on the main thread with true for a press and
    // false for a release.
    [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(
        std::string_view accelerator, std::function<void(bool pressed)> handler) = 0;
    [[nodiscard]] virtual std::expected<bool, std::string> is_shortcut_registered(
        std::string_view accelerator) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> unregister_shortcut(
        std::string_view accelerator) = 0;

    virtual platform::Screen& screen() = 0;
    virtual platform::WindowOps& window_ops() = 0;

    // Starts a detached thread with the default stack size, or says why it could not.
    virtual std::expected<void, std::string> spawn_detached(std::function<void()> body) = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    // Runs the task on the blocking pool and waits for its end. An error says why the task ended
    // without running to its end (it threw: the exception's text; it was dropped).
    [[nodiscard]] virtual std::expected<void, std::string> run_blocking(std::string_view name,
                                                                        std::function<void()> task) = 0;
};

}  // namespace varnex_lib::capture
