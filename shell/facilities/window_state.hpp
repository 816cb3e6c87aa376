#pragma once
// Window placement kept across runs: the size, position, maximized, visible, decorations and
// full-screen state of each window not on the skip list, saved in ".window-state.json" in the app
// data folder when the application exits and applied when the window is created again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/facility.hpp"
#include "shell/window.hpp"

namespace shell::facilities {

enum StateFlags : std::uint32_t {
    kStateSize = 1u << 0,
    kStatePosition = 1u << 1,
    kStateMaximized = 1u << 2,
    kStateVisible = 1u << 3,
    kStateDecorations = 1u << 4,
    kStateFullscreen = 1u << 5,
    kStateAll = (1u << 6) - 1,
};

// One window's saved state, in physical pixels (inner size, outer position).
struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState>;

inline constexpr const char* kWindowStateFile = ".window-state.json";

// The file's text; windows in label order.
std::string write_window_states(const WindowStates& states);
// A file that cannot be read as ours gives no states (its windows then open as configured).
WindowStates read_window_states(std::string_view text);

// Writes the file whole or not at all (no temporary file is left behind); the reason when not.
[[nodiscard]] std::expected<void, std::string> save_window_states(const std::filesystem::path& file,
                                                                  const WindowStates& states);

// True when the window's outer rectangle at that position overlaps one of the monitors, so a state
// saved with a monitor that is gone no longer puts the window out of sight.
[[nodiscard]] bool position_on_screen(const WindowState& state, const std::vector<Monitor>& monitors);

class WindowStateFacility final : public Facility {
  public:
    WindowStateFacility(std::set<std::string> skip, std::uint32_t flags = kStateAll);

    void on_window_created(App& app, Window& window) override;
    void on_exit(App& app, int code) override;

    // Saves the state of every window not skipped (merged into what the file holds).
    [[nodiscard]] std::expected<void, std::string> save(App& app);

  private:
    [[nodiscard]] std::expected<std::filesystem::path, std::string> file(App& app) const;
    std::set<std::string> skip_;
    std::uint32_t flags_;
    // What each window was restored to: a maximized window keeps its restored size and position.
    WindowStates known_;
};

}  // namespace shell::facilities
