// The settings shortcuts against the harness's X server: registration from settings.json through
// the real global-shortcut service, presses sent with xdotool, the probe's four answers (another
// X client holds one combination) and re-application after the file changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "log/log.hpp"
#include "shell/test_loop.hpp"
#include "src/settings/shortcut_probe.hpp"
#include "src/settings/shortcuts.hpp"
#include "tests/support/desktop_harness.hpp"
#include "tests/support/shortcut_host_fake.hpp"

// Last: Xlib's macros (None, Status, …) would clash with the names above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace varnex_lib;

// Runs the main loop until the command has ended and a little beyond, so its events arrive.
int run_while_pumping(const std::string& command) {
    // std::system blocks until the command ends, so it runs on a thread of its own while this one
    // keeps the main loop turning. The lambda takes its own copy of the string.
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    shell::test_loop::run_until([&] { return done.wait_for(0ms) == std::future_status::ready; });
    shell::test_loop::run_for(300ms);
    // The status of std::system: 0 only if the shell could run the command and it succeeded, which
    // is why the tests compare with 0.
    return done.get();
}

// Another program: a connection of its own that grabs a combination plainly.
class OtherProgram {
  public:
    OtherProgram() : dpy_(XOpenDisplay(nullptr)) {}
    ~OtherProgram() { XCloseDisplay(dpy_); }
    // XGrabKey has no reply: a combination that another client holds comes back later as an X
    // error. So the handler is set first, XSync waits until the server has dealt with the request,
    // and only then is failed_ read.
    bool grab(const char* keysym, unsigned mods) {
        failed_ = false;
        auto previous = XSetErrorHandler(&OtherProgram::on_error);
        // Xlib hands its error handler no user pointer; this static tells on_error which object to
        // mark.
        current_ = this;
        XGrabKey(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(keysym)), mods, DefaultRootWindow(dpy_), False,
                 GrabModeAsync, GrabModeAsync);
        // Must come before the previous handler is restored. Otherwise the error could reach that
        // one, and Xlib's default handler ends the process.
        XSync(dpy_, False);
        XSetErrorHandler(previous);
        current_ = nullptr;
        return !failed_;
    }
    void ungrab(const char* keysym, unsigned mods) {
        // A grab belongs to the connection that made it, so the release goes through the same one,
        // with the same key and modifiers.
        XUngrabKey(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(keysym)), mods, DefaultRootWindow(dpy_));
        XSync(dpy_, False);
    }

  private:
    static int on_error(Display*, XErrorEvent*) {
        if (current_) current_->failed_ = true;
        return 0;
    }
    Display* dpy_;
    bool failed_ = false;
    static inline OtherProgram* current_ = nullptr;
};

// The recording host with the real service in place of the fake one.
class X11Host : public varnex_test::FakeShortcutHost {
  public:
    // Public, so that the tests and TearDown can ask and clear the real service directly.
    shell::facilities::GlobalShortcut service;
    // Only the three registration calls are overridden; captures, events and the settings file
    // stay with the fake, where the tests read them.
    std::expected<void, std::string> register_shortcut(const Shortcut& s,
                                                       settings::ShortcutHandler h) override {
        return service.register_shortcut(s, std::move(h));
    }
    std::expected<void, std::string> unregister_shortcut(const Shortcut& s) override {
        return service.unregister_shortcut(s);
    }
    bool is_shortcut_registered(const Shortcut& s) override { return service.is_registered(s); }
};

class SettingsShortcutsX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        VARNEX_REQUIRE_DESKTOP();
        ASSERT_TRUE(shell::test_loop::init_toolkit()) << "no X display";
        host = std::make_unique<X11Host>();
    }
    void TearDown() override {
        // googletest runs TearDown even when SetUp ended early, and host is still null then.
        if (host) host->service.unregister_all();
    }
    std::string probe(std::string_view text) {
        // Folds both outcomes into one string, so that a rejection shows its reason in a failed
        // comparison.
        auto outcome = settings::shortcut_probe(*host, text);
        return outcome ? settings::probe_outcome_json(*outcome) : "rejected: " + outcome.error();
    }
    std::unique_ptr<X11Host> host;
};

TEST_F(SettingsShortcutsX11, PressesOfTheDefaultsReachCaptureAndOverlay) {
    // An empty list means that no default failed to register.
    ASSERT_EQ(settings::register_settings_shortcuts(*host), settings::FailureList{});
    varnex::log::Capture log;
    ASSERT_EQ(run_while_pumping("xdotool key ctrl+shift+1"), 0);
    ASSERT_TRUE(host->wait_captures(1));
    EXPECT_EQ(host->captures[0].first, capture::CaptureMode::Fullscreen);
    // The capture has to run away from the main thread, which is the one running this test.
    EXPECT_NE(host->captures[0].second, std::this_thread::get_id());
    EXPECT_TRUE(
        log.contains("varnex_lib::shortcuts", "shortcut CommandOrControl+Shift+1 -> capture Fullscreen"));

    ASSERT_EQ(run_while_pumping("xdotool key ctrl+shift+space"), 0);
    // Exactly one event after both presses: the capture before it sent none.
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(host->events[0], (varnex_test::SentEvent{"overlay", "overlay://toggle", "null"}));
}

TEST_F(SettingsShortcutsX11, ProbeAnswersFreeOwnedTakenAndInvalid) {
    ASSERT_EQ(settings::register_settings_shortcuts(*host), settings::FailureList{});
    OtherProgram other;
    // Grabbed before the probes, so that F8 is held by another client while F9 is not.
    ASSERT_TRUE(other.grab("F8", ControlMask | Mod1Mask));

    EXPECT_EQ(probe("CommandOrControl+Shift+1"),
              R"({"status":"ownedByApp","canonical":"shift+control+Digit1"})");
    EXPECT_EQ(probe("Ctrl+Alt+F9"), R"({"status":"free","canonical":"control+alt+F9"})");
    // Asked twice on purpose: a probe that kept its trial registration would answer differently
    // the second time.
    EXPECT_EQ(probe("Ctrl+Alt+F9"), R"({"status":"free","canonical":"control+alt+F9"})");
    EXPECT_FALSE(host->service.is_registered(*shell::facilities::parse_shortcut("Ctrl+Alt+F9")));
    const auto taken = probe("Ctrl+Alt+F8");
    // Only the beginning is compared; the wording of the message is left open.
    EXPECT_TRUE(taken.starts_with(R"({"status":"taken","canonical":"control+alt+F8","message":")")) << taken;
    EXPECT_EQ(probe("Escape"),
              R"({"status":"invalid","message":"Esc bricht die Bereichsauswahl ab und ist reserviert"})");
    other.ungrab("F8", ControlMask | Mod1Mask);
}

TEST_F(SettingsShortcutsX11, ApplyTakesTheEditedFileAndReleasesTheOldCombination) {
    ASSERT_EQ(settings::register_settings_shortcuts(*host), settings::FailureList{});
    // Written after the first registration, so that applying has an old combination to release.
    host->write_settings(R"({"settings":{"shortcuts":{"fullscreen":"Ctrl+Alt+K"}}})");
    EXPECT_EQ(settings::shortcuts_apply(*host), settings::FailureList{});
    // The payload is the list of failures, here empty.
    EXPECT_EQ(host->events.back(), (varnex_test::SentEvent{"main", "shortcuts://applied", "[]"}));

    // The old combination is free for others again; the new one starts captures.
    OtherProgram other;
    // X refuses a second client the same key and modifiers on one window, so this succeeds only if
    // the program has let go of Ctrl+Shift+1.
    EXPECT_TRUE(other.grab("1", ControlMask | ShiftMask));
    other.ungrab("1", ControlMask | ShiftMask);
    ASSERT_EQ(run_while_pumping("xdotool key ctrl+alt+k"), 0);
    EXPECT_TRUE(host->wait_captures(1));
}

}  // namespace
