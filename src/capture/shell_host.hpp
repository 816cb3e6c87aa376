/*
 * Declares the Host implementation that answers from an application handle, a lookup function for
 * the shortcut service and two platform objects it owns. Callers obtain it through app_host and
 * see only the Host interface. Some calls wait for the main thread's answer, while others may
 * return as soon as their work is queued, so a success does not always mean that the work is done.
 */
#pragma once
// The capture modules' Host served by the running application: the web-view shell for windows,
// events, managed states and pools, the global-shortcut service, and the X11 platform layer.

#include <functional>

#include "shell/app.hpp"
#include "shell/facilities/global_shortcut.hpp"
#include "src/capture/capture_host.hpp"

namespace varnex_lib::capture {

// How the host finds the application's global-shortcut service.
using ShortcutServiceLookup = std::function<shell::facilities::GlobalShortcut*(const shell::App&)>;

// The fields are set in the constructor and not reassigned afterwards. The capture and selection
// states belong to the application and are fetched from it on each call.
class ShellHost final : public Host {
  public:
    ShellHost(shell::App app, ShortcutServiceLookup shortcuts);
    ~ShellHost() override;

    CaptureState& capture_state() override;
    selection::SelectionState& selection_state() override;
    [[nodiscard]] std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                           std::string payload_json) override;
    [[nodiscard]] bool wait_for_listeners(std::string_view label, std::span<const std::string_view> events,
                                          std::chrono::milliseconds timeout) override;
    [[nodiscard]] bool has_window(std::string_view label) override;
    [[nodiscard]] std::expected<platform::WindowId, std::string> native_handle(
        std::string_view label) override;
    [[nodiscard]] std::vector<platform::WindowId> hold_windows(
        std::span<const std::string_view> labels) override;
    // Takes the same labels as hold_windows, not the handles that it returned.
    void release_windows(std::span<const std::string_view> labels) override;
    [[nodiscard]] std::expected<void, std::string> cover_window(std::string_view label,
                                                                const platform::RgbaImage& picture,
                                                                double darken) override;
    [[nodiscard]] std::expected<void, std::string> show_window(std::string_view label) override;
    void hide_window(std::string_view label, std::function<void(const std::string&)> failed) override;
    [[nodiscard]] std::expected<void, std::string> register_shortcut(
        std::string_view accelerator, std::function<void(bool)> handler) override;
    [[nodiscard]] std::expected<bool, std::string> is_shortcut_registered(
        std::string_view accelerator) override;
    [[nodiscard]] std::expected<void, std::string> unregister_shortcut(std::string_view accelerator) override;
    // Both references point into objects owned by this host and must not be kept beyond it.
    platform::Screen& screen() override { return *screen_; }
    platform::WindowOps& window_ops() override { return *window_ops_; }
    // Does not wait for the body, unlike run_blocking, which returns only after its task has
    // ended.
    std::expected<void, std::string> spawn_detached(std::function<void()> body) override;
    void sleep_for(std::chrono::milliseconds duration) override;
    std::expected<void, std::string> run_blocking(std::string_view name, std::function<void()> task) override;

  private:
    // Shared first step of the three shortcut calls after parsing; a successful result is never a
    // null pointer.
    [[nodiscard]] std::expected<shell::facilities::GlobalShortcut*, std::string> shortcuts();

    // Posted window work captures a copy of this handle instead of the host itself.
    shell::App app_;
    // May be empty, which counts as having no service.
    ShortcutServiceLookup lookup_;
    std::unique_ptr<platform::Screen> screen_;
    std::unique_ptr<platform::WindowOps> window_ops_;
};

// The process's one host, made on first use for the given application.
Host& app_host(const shell::App& app, ShortcutServiceLookup shortcuts = {});

}  // namespace varnex_lib::capture
