/*
 * Keeps registered shortcuts in a map and answers the shortcut modules' calls from it and from
 * sets that a test fills in beforehand. A successful registration stores the handler, press looks
 * it up and runs it, and what the handler emits ends up in events for the test to compare.
 * Captures are the one part guarded by a mutex, with a condition variable for tests that wait on
 * another thread. The remaining state has no lock, so calls that touch it must not overlap.
 */
#pragma once
// A stand-in for the application as the shortcut modules see it: a global-shortcut service that
// can be told which combinations another program holds and which releases fail, recorded events,
// recorded capture threads, and a settings file in a folder of its own.
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/settings/shortcuts.hpp"

namespace varnex_test {

struct SentEvent {
    std::string label, event, payload;
    friend bool operator==(const SentEvent&, const SentEvent&) = default;
};

class FakeShortcutHost : public varnex_lib::settings::Host {
  public:
    using Shortcut = varnex_lib::settings::Shortcut;

    std::filesystem::path dir;
    varnex_lib::settings::ShortcutFailures failures_state;
    // Keyed by the shortcut's id, while the sets below hold canonical texts.
    std::map<std::uint32_t, std::pair<Shortcut, varnex_lib::settings::ShortcutHandler>> held;
    std::set<std::string> taken_by_others;  // canonical texts
    std::set<std::string> refuse_release;   // canonical texts
    std::set<std::string> missing_windows;  // labels that have no window
    std::optional<std::string> store_path_error;
    std::vector<SentEvent> events;

    std::mutex capture_mutex;
    std::condition_variable capture_cv;
    std::vector<std::pair<varnex_lib::capture::CaptureMode, std::thread::id>> captures;

    // The process id and test name keep test processes that run side by side apart, and remove_all
    // clears what an earlier run left. Construct it inside a running test, since
    // current_test_info() is null elsewhere. A second host in the same test would get the same
    // folder and empty it.
    FakeShortcutHost() {
        dir = std::filesystem::temp_directory_path() /
              fmt::format("varnex-shortcuts-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~FakeShortcutHost() override { std::filesystem::remove_all(dir); }

    std::filesystem::path settings_file() const { return dir / "settings.json"; }
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // this returns.
    void write_settings(const std::string& bytes) const {
        std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << bytes;
    }

    varnex_lib::settings::ShortcutFailures& shortcut_failures() override { return failures_state; }
    std::expected<std::filesystem::path, std::string> store_path(std::string_view name) override {
        if (store_path_error) return std::unexpected(*store_path_error);
        return dir / std::string(name);
    }
    std::expected<void, std::string> register_shortcut(
        const Shortcut& s, varnex_lib::settings::ShortcutHandler handler) override {
        // A combination held here is reported before one taken by others, so each case has its own
        // error text. On either error the map stays as it was.
        if (held.contains(s.id)) return std::unexpected("HotKey already registered: " + s.canonical());
        if (taken_by_others.contains(s.canonical()))
            return std::unexpected("Unable to register hotkey: " + s.canonical() +
                                   " is already taken by another program");
        held.emplace(s.id, std::make_pair(s, std::move(handler)));
        return {};
    }
    std::expected<void, std::string> unregister_shortcut(const Shortcut& s) override {
        // Checked before the erase, so a refused release leaves the shortcut held and press still
        // reaches its handler.
        if (refuse_release.contains(s.canonical())) return std::unexpected("X error 2");
        if (held.erase(s.id) == 0) return std::unexpected("HotKey not registered: " + s.canonical());
        return {};
    }
    bool is_shortcut_registered(const Shortcut& s) override { return held.contains(s.id); }
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             std::string payload) override {
        // An event for a missing window fails and is not recorded.
        if (missing_windows.contains(std::string(label)))
            return std::unexpected(fmt::format("window '{}' not found", label));
        events.push_back({std::string(label), std::string(event), std::move(payload)});
        return {};
    }
    void on_capture_shortcut(varnex_lib::capture::CaptureMode mode) override {
        std::lock_guard lock(capture_mutex);
        // The thread id lets a test check which thread the capture ran on.
        captures.emplace_back(mode, std::this_thread::get_id());
        capture_cv.notify_all();
    }

    // Presses (and releases) the held combination as the service would, on this thread.
    void press(const std::string& accelerator,
               shell::facilities::ShortcutState state = shell::facilities::ShortcutState::Pressed) {
        // One call delivers one state; press and release take two. A failed ASSERT leaves only
        // this method, and the calling test runs on.
        auto s = shell::facilities::parse_shortcut(accelerator);
        ASSERT_TRUE(s.has_value()) << accelerator;
        auto it = held.find(s->id);
        ASSERT_NE(it, held.end()) << accelerator << " is not registered";
        ASSERT_TRUE(it->second.second) << accelerator << " has no handler";
        // The handler runs before press returns, so events it emits directly can be checked right
        // after.
        it->second.second(*s, {s->id, state});
    }
    bool wait_captures(std::size_t count) {
        std::unique_lock lock(capture_mutex);
        // True as soon as at least count captures are there, false after five seconds.
        return capture_cv.wait_for(lock, std::chrono::seconds(5), [&] { return captures.size() >= count; });
    }
    std::vector<std::string> held_canonical() const {
        std::vector<std::string> out;
        for (const auto& [id, entry] : held) out.push_back(entry.first.canonical());
        // The map is ordered by id; sorting by text lets tests compare without knowing the ids.
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace varnex_test
