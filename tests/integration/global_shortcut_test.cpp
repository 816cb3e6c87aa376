// The global-shortcut service against the harness's X server: presses sent with xdotool, and a
// second X connection playing the other program that holds a combination.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "shell/facilities/global_shortcut.hpp"
#include "shell/test_loop.hpp"
#include "tests/support/desktop_harness.hpp"

namespace {

using namespace shell::facilities;
using namespace std::chrono_literals;

// Runs the main loop until the command has ended and a little beyond, so its events arrive.
int run_while_pumping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    shell::test_loop::run_until([&] { return done.wait_for(0ms) == std::future_status::ready; });
    shell::test_loop::run_for(300ms);
    return done.get();
}

// Another X client: its own connection, whose errors are recorded instead of ending the process.
class OtherClient {
  public:
    OtherClient() : dpy_(XOpenDisplay(nullptr)) {
        instance_ = this;
        previous_ = XSetErrorHandler(&OtherClient::on_error);
    }
    ~OtherClient() {
        XSetErrorHandler(previous_);
        instance_ = nullptr;
        XCloseDisplay(dpy_);
    }
    // Grabs the combination plainly (no lock variants); true when the server agreed.
    bool grab(const char* keysym, unsigned mods) {
        error_ = 0;
        KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
        XGrabKey(dpy_, code, mods, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        return error_ == 0;
    }
    void ungrab(const char* keysym, unsigned mods) {
        KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
        XUngrabKey(dpy_, code, mods, DefaultRootWindow(dpy_));
        XSync(dpy_, False);
    }

  private:
    static int on_error(Display* d, XErrorEvent* e) {
        if (instance_ && d == instance_->dpy_) {
            instance_->error_ = e->error_code;
            return 0;
        }
        return instance_ && instance_->previous_ ? instance_->previous_(d, e) : 0;
    }
    Display* dpy_;
    int error_ = 0;
    XErrorHandler previous_ = nullptr;
    static inline OtherClient* instance_ = nullptr;
};

class GlobalShortcutX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        // The repeat rate below is set on the harness's own X server, never on the user's.
        VARNEX_REQUIRE_DESKTOP();
        ASSERT_TRUE(shell::test_loop::init_toolkit()) << "no X display";
    }
};

TEST_F(GlobalShortcutX11, PressReachesHandlerOnceAndHeldKeysDoNotRepeat) {
    GlobalShortcut service;
    auto sc = parse_shortcut("CommandOrControl+Shift+1");
    ASSERT_TRUE(sc);
    std::vector<ShortcutState> seen;
    ASSERT_TRUE(service.register_shortcut(*sc, [&](const Shortcut& s, const ShortcutEvent& e) {
        EXPECT_EQ(s.id, sc->id);
        seen.push_back(e.state);
    }));
    EXPECT_TRUE(service.is_registered(*sc));

    ASSERT_EQ(run_while_pumping("xdotool key ctrl+shift+1"), 0);
    EXPECT_EQ(seen, (std::vector{ShortcutState::Pressed, ShortcutState::Released}));

    seen.clear();
    ASSERT_EQ(run_while_pumping("xset r rate 200 30; xdotool keydown ctrl+shift+1; sleep 1; "
                                "xdotool keyup 1; xdotool keyup ctrl+shift"),
              0);
    EXPECT_EQ(seen, (std::vector{ShortcutState::Pressed, ShortcutState::Released}));

    // NumLock on: the lock variants of the grab still catch the combination.
    seen.clear();
    ASSERT_EQ(run_while_pumping("xdotool key Num_Lock; xdotool key ctrl+shift+1; xdotool key Num_Lock"), 0);
    EXPECT_EQ(seen, (std::vector{ShortcutState::Pressed, ShortcutState::Released}));

    // Other combinations are not ours.
    seen.clear();
    ASSERT_EQ(run_while_pumping("xdotool key ctrl+shift+2"), 0);
    EXPECT_TRUE(seen.empty());

    ASSERT_TRUE(service.unregister_shortcut(*sc));
    EXPECT_FALSE(service.is_registered(*sc));
    ASSERT_EQ(run_while_pumping("xdotool key ctrl+shift+1"), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(GlobalShortcutX11, OwnDuplicatesAndUnknownReleasesAreRefused) {
    GlobalShortcut service;
    auto sc = parse_shortcut("Ctrl+Shift+F7");
    ASSERT_TRUE(service.register_shortcut(*sc));
    auto again = service.register_shortcut(*parse_shortcut("shift+control+f7"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "HotKey already registered: shift+control+F7");
    ASSERT_TRUE(service.unregister_shortcut(*sc));
    auto twice = service.unregister_shortcut(*sc);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "HotKey not registered: shift+control+F7");
}

TEST_F(GlobalShortcutX11, CombinationHeldByAnotherClientIsTakenAndReleaseFreesIt) {
    GlobalShortcut service;
    auto sc = parse_shortcut("Ctrl+Alt+K");
    {
        OtherClient other;
        ASSERT_TRUE(other.grab("k", ControlMask | Mod1Mask));
        auto taken = service.register_shortcut(*sc);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(),
                  "Unable to register hotkey: control+alt+KeyK is already taken by another program");
        EXPECT_FALSE(service.is_registered(*sc));
        other.ungrab("k", ControlMask | Mod1Mask);
        // None of the lock variants stayed behind: the other client gets every one of them back.
        ASSERT_TRUE(service.register_shortcut(*sc));
        EXPECT_FALSE(other.grab("k", ControlMask | Mod1Mask));
        EXPECT_FALSE(other.grab("k", ControlMask | Mod1Mask | LockMask));
        ASSERT_TRUE(service.unregister_shortcut(*sc));
        EXPECT_TRUE(other.grab("k", ControlMask | Mod1Mask));
        EXPECT_TRUE(other.grab("k", ControlMask | Mod1Mask | LockMask));
    }
}

// The program's selection takes the whole keyboard while shown, and may be ended by the very
// shortcut while its key is down: the release then goes elsewhere. It still counts once the key
// is up, and the next press is a press, not a repeat.
TEST_F(GlobalShortcutX11, AReleaseThatWentElsewhereCountsAndTheNextPressIsHeard) {
    GlobalShortcut service;
    auto sc = parse_shortcut("Ctrl+Shift+F9");
    std::vector<ShortcutState> seen;
    ASSERT_TRUE(service.register_shortcut(
        *sc, [&](const Shortcut&, const ShortcutEvent& e) { seen.push_back(e.state); }));
    ASSERT_EQ(run_while_pumping("xdotool keydown ctrl+shift+F9"), 0);
    ASSERT_EQ(seen, std::vector{ShortcutState::Pressed});

    // A window of the program's own connection takes the keyboard over from the shortcut's grab.
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window holder = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, CopyFromParent,
                                        InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(dpy, holder);
    XSync(dpy, False);
    ASSERT_EQ(XGrabKeyboard(dpy, holder, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(dpy, False);
    ASSERT_EQ(run_while_pumping("xdotool keyup F9"), 0);
    XUngrabKeyboard(dpy, CurrentTime);
    XDestroyWindow(dpy, holder);
    XSync(dpy, False);
    ASSERT_EQ(run_while_pumping("xdotool keyup shift ctrl"), 0);
    EXPECT_EQ(seen, (std::vector{ShortcutState::Pressed, ShortcutState::Released}));

    seen.clear();
    ASSERT_EQ(run_while_pumping("xdotool key ctrl+shift+F9"), 0);
    EXPECT_EQ(seen, (std::vector{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST_F(GlobalShortcutX11, CallsFromAnotherThreadRunOnTheMainLoop) {
    GlobalShortcut service;
    auto sc = parse_shortcut("Ctrl+Shift+F8");
    auto result = std::async(std::launch::async, [&] { return service.register_shortcut(*sc); });
    shell::test_loop::run_until([&] { return result.wait_for(0ms) == std::future_status::ready; });
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(service.is_registered(*sc));
}

}  // namespace
