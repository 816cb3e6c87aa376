#pragma once
// The four configurable global shortcuts: read from the settings file (the embedded defaults fill
// the gaps), registered with the global-shortcut service, routed to the capture flow or to the
// overlay page, and their failures kept for the main page.
#include <array>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/facilities/global_shortcut.hpp"
#include "src/capture/capture_state.hpp"

namespace varnex_lib::settings {

using shell::facilities::Shortcut;
using shell::facilities::ShortcutEvent;
using shell::facilities::ShortcutHandler;

inline constexpr std::string_view LOG_MODULE = "shortcuts";
inline constexpr std::string_view ESC_RESERVED = "Esc bricht die Bereichsauswahl ab und ist reserviert";
inline constexpr std::string_view APPLIED_EVENT = "shortcuts://applied";
inline constexpr std::chrono::seconds FAILURES_WAIT_LIMIT{10};

// What a shortcut does.
struct Capture {
    capture::CaptureMode mode;
};
struct Emit {
    std::string_view window;
    std::string_view event;
};
using ShortcutAction = std::variant<Capture, Emit>;

struct ShortcutRow {
    std::string_view key;  // the member of settings.shortcuts
    ShortcutAction action;
};

// The order of reading, registering and reporting.
inline const std::array<ShortcutRow, 4> SHORTCUT_ACTIONS{{
    {"fullscreen", Capture{capture::CaptureMode::Fullscreen}},
    {"region", Capture{capture::CaptureMode::Region}},
    {"toggleOverlay", Emit{"overlay", "overlay://toggle"}},
    {"interact", Emit{"overlay", "overlay://interact"}},
}};

// One row read from the settings: the accelerator to register, or why there is none.
struct ShortcutSetting {
    const ShortcutRow* row;
    std::expected<std::string, std::string> accelerator;
};

struct [[nodiscard]] ShortcutFailure {
    std::string accelerator;
    std::string message;
    friend bool operator==(const ShortcutFailure&, const ShortcutFailure&) = default;
};
using FailureList = std::vector<ShortcutFailure>;

// Managed state: the failure list of the latest registration run (absent until the setup hook
// stored the first one) and the shortcuts the program holds.
class ShortcutFailures {
  public:
    // Replaces the list and wakes every waiter.
    void set(FailureList list);
    // The list, waiting for it up to `limit` in total when it is not there yet.
    std::optional<FailureList> wait(std::chrono::milliseconds limit);

    std::vector<Shortcut> take_registered();
    void replace_registered(std::vector<Shortcut> shortcuts);
    void append_registered(const std::vector<Shortcut>& shortcuts);
    std::vector<Shortcut> registered() const;

  private:
    mutable std::mutex failures_mutex_;
    std::optional<FailureList> failures_;
    std::condition_variable ready_;
    mutable std::mutex registered_mutex_;
    std::vector<Shortcut> registered_;
};

void set_shortcut_failures(ShortcutFailures& state, FailureList list);
FailureList clone_shortcut_failures(const FailureList& list);
// [{"accelerator":…,"message":…},…] without white space.
std::string shortcut_failures_to_json(const FailureList& list);

// What registration and routing need of the application. The program's implementation lives as
// long as the process; the registered handlers keep a reference to it.
class Host {
  public:
    virtual ~Host() = default;
    virtual ShortcutFailures& shortcut_failures() = 0;
    // The store facility's path of a store file in the application data folder.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> store_path(
        std::string_view name) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                                             ShortcutHandler handler) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
    [[nodiscard]] virtual bool is_shortcut_registered(const Shortcut& shortcut) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> emit_to(std::string_view label,
                                                                   std::string_view event,
                                                                   std::string payload_json) = 0;
    // The body of a capture thread (it runs on a thread of its own, started by the press).
    virtual void on_capture_shortcut(capture::CaptureMode mode) = 0;
};

// The settings outcome of each row, from the settings file at `path` (the embedded defaults for
// what is missing). Pure apart from reading the file.
std::array<ShortcutSetting, 4> read_shortcut_settings(
    const std::expected<std::filesystem::path, std::string>& path);

// The embedded defaults.json, byte for byte.
std::string_view defaults_json();

[[nodiscard]] std::expected<Shortcut, std::string> parse_accelerator(std::string_view text);
[[nodiscard]] std::expected<Shortcut, std::string> validate_accelerator(std::string_view text);

std::optional<ShortcutFailure> register_shortcut(const ShortcutSetting& setting, Host& host,
                                                 std::vector<Shortcut>& registered);
// Main thread only: registers the four rows and replaces the registered list. Returns the
// failures in row order; storing them is the caller's job.
FailureList register_settings_shortcuts(Host& host);

// The handler bound to one row and its accelerator text.
void on_shortcut(const ShortcutAction& action, const std::string& accelerator, Host& host,
                 const ShortcutEvent& event);

// The commands. shortcuts_apply runs on the main thread; wait_shortcut_failures on the blocking
// pool, answering the list or the rejection text.
FailureList shortcuts_apply(Host& host);
[[nodiscard]] std::expected<FailureList, std::string> wait_shortcut_failures(
    ShortcutFailures& state, std::chrono::milliseconds limit = FAILURES_WAIT_LIMIT);

}  // namespace varnex_lib::settings
