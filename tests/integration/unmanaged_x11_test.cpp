// The window operations on windows that the window manager leaves alone (override-redirect), as
// the program's overlay and selection are, against the harness's X server and openbox: the focus
// given to one and back, the marks other managers leave on such windows and on their own frames,
// and the focus put back where a manager moves it during a key grab.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/window_ops.hpp"
#include "tests/support/desktop_harness.hpp"

namespace {

using namespace std::chrono_literals;

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The test's own X client: the other programs' windows, and the window manager's doings that
// openbox does not do itself.
class Desktop {
  public:
    Desktop() : display_(XOpenDisplay(nullptr)) {}
    ~Desktop() {
        for (Window w : windows_) XDestroyWindow(display_, w);
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // Managed ones get a frame from openbox; the others are where they are made, on top.
    Window window(int x, int y, unsigned w, unsigned h, bool managed, Window parent = None) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = managed ? False : True;
        const Window window = XCreateWindow(display_, parent ? parent : root(), x, y, w, h, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        if (managed) {
            XSizeHints hints{};
            hints.flags = USPosition | USSize;
            hints.x = x, hints.y = y, hints.width = int(w), hints.height = int(h);
            XSetWMNormalHints(display_, window, &hints);
        }
        XMapRaised(display_, window);
        XSync(display_, False);
        if (!parent) windows_.push_back(window);
        wait_until([&] { return viewable(window); });
        return window;
    }
    bool viewable(Window window) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
    }
    // WM_STATE as a window manager writes it.
    void mark_state(Window window, long state) {
        const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
        const long value[2] = {state, None};
        XChangeProperty(display_, window, wm_state, wm_state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value), 2);
        XSync(display_, False);
    }
    Window focus() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }
    void set_focus(Window window) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
    std::vector<Window> windows_;
};

class UnmanagedX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        VARNEX_REQUIRE_DESKTOP();
        ASSERT_TRUE(desktop) << "no X display";
        editor = desktop.window(100, 100, 400, 300, true);
        ASSERT_TRUE(ops->set_foreground(editor));
        ASSERT_TRUE(wait_until([&] { return desktop.focus() == editor; }));
    }
    Desktop desktop;
    std::unique_ptr<platform::WindowOps> ops = platform::make_x11_window_ops();
    Window editor = None;
};

// mutter marks the program's override-redirect windows withdrawn: they are still the program's
// to focus, not the manager's to activate.
TEST_F(UnmanagedX11, TheFocusGoesToAnUnmanagedWindowAndBack) {
    struct Case {
        const char* what;
        bool withdrawn;
    };
    for (const Case& c : {Case{"plain", false}, Case{"marked withdrawn", true}}) {
        SCOPED_TRACE(c.what);
        const Window overlay = desktop.window(2000, 100, 400, 300, false);
        if (c.withdrawn) desktop.mark_state(overlay, WithdrawnState);
        EXPECT_TRUE(ops->set_foreground(overlay));
        EXPECT_EQ(desktop.focus(), overlay);
        EXPECT_EQ(ops->foreground(), overlay);

        // openbox answers at once, the editor being the last window it saw focused: the focus must
        // still move.
        EXPECT_TRUE(ops->set_foreground(editor));
        EXPECT_TRUE(wait_until([&] { return desktop.focus() == editor; })) << "focus in " << desktop.focus();
        // openbox names no window active while the focus is in one it does not manage, and the
        // editor again once it has seen the focus come back.
        EXPECT_TRUE(wait_until([&] { return ops->foreground() == editor; }));
        platform::own_window_hiding(overlay);
    }
}

// i3 and fluxbox make their frames override-redirect: the focus in a window they manage is not in
// one of the program's.
TEST_F(UnmanagedX11, AManagersOverrideRedirectFrameIsNotTheProgramsWindow) {
    const Window frame = desktop.window(600, 500, 300, 200, false);
    const Window client = desktop.window(0, 20, 300, 180, false, frame);
    desktop.mark_state(client, NormalState);
    desktop.set_focus(client);
    EXPECT_NE(ops->foreground(), frame);
    EXPECT_FALSE(ops->set_foreground(frame)) << "a frame was focused as if it were the program's window";
}

// i3 gives the focus back to the window it counts as focused whenever a key grab on the root
// begins: the program's window gets it back. A move without a grab is the user's choice. (The
// test's grab is on a window of its own: openbox answers a grab on the root itself.)
TEST_F(UnmanagedX11, AMoveDuringAKeyGrabIsUndoneAndOtherMovesStand) {
    const Window overlay = desktop.window(2000, 100, 400, 300, false);
    const Window grabber = desktop.window(0, 0, 1, 1, false);
    ASSERT_TRUE(ops->set_foreground(overlay));

    Display* d = desktop.display();
    ASSERT_EQ(XGrabKeyboard(d, grabber, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    desktop.set_focus(editor);
    EXPECT_TRUE(wait_until([&] { return desktop.focus() == overlay; })) << "focus in " << desktop.focus();
    XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    EXPECT_EQ(ops->foreground(), overlay);

    desktop.set_focus(editor);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(desktop.focus(), editor);
    EXPECT_TRUE(wait_until([&] { return ops->foreground() == editor; }));
    platform::own_window_hiding(overlay);
}

}  // namespace
