// The capture platform layer against the harness's X server (two RandR heads side by side, openbox):
// grabs, the monitor lookup, placement read back from the server, the foreground hand-over, and
// Escape as a global shortcut during a selection.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "log/log.hpp"
#include "shell/facilities/global_shortcut.hpp"
#include "shell/test_loop.hpp"
#include "src/capture/capture.hpp"
#include "src/capture/overlay.hpp"
#include "src/capture/selection.hpp"
#include "tests/support/capture_fakes.hpp"
#include "tests/support/desktop_harness.hpp"

namespace {

using namespace varnex_lib;
using namespace std::chrono_literals;

// The test's own X client, playing the other programs on the desktop.
class Desktop {
  public:
    Desktop() : display_(XOpenDisplay(nullptr)) {}
    ~Desktop() {
        for (Window w : windows_) XDestroyWindow(display_, w);
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // A window whose background the server paints itself. Managed ones get a frame from openbox.
    Window window(int x, int y, unsigned w, unsigned h, unsigned long rgb, bool managed) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = rgb;
        attributes.override_redirect = managed ? False : True;
        Window window =
            XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        if (managed) {
            XSizeHints hints{};
            hints.flags = USPosition | USSize;
            hints.x = x, hints.y = y, hints.width = int(w), hints.height = int(h);
            XSetWMNormalHints(display_, window, &hints);
            // Borderless, as the program's overlay and selection windows are.
            const long motif[5] = {2, 0, 0, 0, 0};
            const Atom atom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
            XChangeProperty(display_, window, atom, atom, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(motif), 5);
        }
        XMapRaised(display_, window);
        if (!managed) XLowerWindow(display_, window);  // a backdrop below the managed windows
        XSync(display_, False);
        windows_.push_back(window);
        wait_until([&] { return viewable(window); });
        return window;
    }
    void destroy(Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
        std::erase(windows_, window);
    }
    bool viewable(Window window) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
    }
    // The window's area in root coordinates, as the server has it now.
    std::array<int, 4> geometry(Window window) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, window, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    std::optional<Window> active() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data);
        std::optional<Window> result;
        if (data && count == 1) result = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return result;
    }
    template <class F>
    static bool wait_until(F done, std::chrono::milliseconds limit = 3000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

  private:
    Display* display_;
    std::vector<Window> windows_;
};

bool all_pixels(const platform::RgbaImage& image, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != r || image.pixels[i + 1] != g || image.pixels[i + 2] != b ||
            image.pixels[i + 3] != 255)
            return false;
    }
    return true;
}

class CaptureX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        VARNEX_REQUIRE_DESKTOP();
        ASSERT_TRUE(desktop) << "no X display";
        host.real_screen = screen.get();
        host.real_ops = ops.get();
    }
    Desktop desktop;
    std::unique_ptr<platform::Screen> screen = platform::make_x11_screen();
    std::unique_ptr<platform::WindowOps> ops = platform::make_x11_window_ops();
    varnex_test::FakeHost host;
};

TEST_F(CaptureX11, GrabOfTheSecondHeadShowsTheWindowBelowTheOverlay) {
    desktop.window(1920, 0, 1920, 1080, 0xff0000, false);
    const Window overlay = desktop.window(2400, 200, 400, 300, 0x0000ff, true);
    const auto monitor = screen->monitor_at(2500, 500);
    ASSERT_TRUE(monitor && *monitor);
    EXPECT_EQ((**monitor).position.x, 1920);
    EXPECT_EQ((**monitor).size.width, 1920u);
    EXPECT_EQ((**monitor).size.height, 1080u);

    // Without exclusion the overlay is there, so the test can see it.
    auto plain = screen->grab(**monitor, {});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(all_pixels(*plain, 255, 0, 0));

    const platform::WindowId own[] = {overlay};
    auto grabbed = screen->grab(**monitor, own);
    ASSERT_TRUE(grabbed) << grabbed.error();
    EXPECT_EQ(grabbed->width, 1920u);
    EXPECT_EQ(grabbed->height, 1080u);
    EXPECT_TRUE(all_pixels(*grabbed, 255, 0, 0));
    // The overlay is back and still shown.
    EXPECT_TRUE(desktop.viewable(overlay));
    auto again = screen->grab(**monitor, {});
    ASSERT_TRUE(again);
    EXPECT_FALSE(all_pixels(*again, 255, 0, 0));
}

// Another program's window that the server does not paint (no background, no backing store): what
// shows there after the window was covered is only what the program draws when it gets its Expose,
// and it draws a moment later, as a program does that draws on its next frame.
class Painter {
  public:
    Painter(int x, int y, unsigned w, unsigned h, unsigned long rgb) : display_(XOpenDisplay(nullptr)) {
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = None;
        attributes.backing_store = NotUseful;
        attributes.override_redirect = True;
        attributes.event_mask = ExposureMask;
        window_ = XCreateWindow(
            display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWBackPixmap | CWBackingStore | CWOverrideRedirect | CWEventMask, &attributes);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XSetForeground(display_, gc_, rgb);
        XMapRaised(display_, window_);
        XSync(display_, False);
        thread_ = std::thread([this] { paint_on_expose(); });
    }
    ~Painter() {
        stop_ = true;
        thread_.join();
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    int exposes() const { return exposes_; }

  private:
    void paint_on_expose() {
        while (!stop_) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != Expose) continue;
                std::this_thread::sleep_for(15ms);
                XFillRectangle(display_, window_, gc_, event.xexpose.x, event.xexpose.y,
                               unsigned(event.xexpose.width), unsigned(event.xexpose.height));
                XFlush(display_);
                ++exposes_;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    Display* display_;
    Window window_ = 0;
    GC gc_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> exposes_ = 0;
};

bool compositor_running(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

// xcompmgr on the harness's display for the life of the object, ended by its pid.
class Compositor {
  public:
    explicit Compositor(Display* display) : display_(display) {
        if (FILE* started = popen("xcompmgr >/dev/null 2>&1 & echo $!", "r")) {
            if (std::fscanf(started, "%d", &pid_) != 1) pid_ = 0;
            pclose(started);
        }
    }
    ~Compositor() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        Desktop::wait_until([&] { return !compositor_running(display_); });
    }
    bool running() const {
        return pid_ > 0 && Desktop::wait_until([&] { return compositor_running(display_); });
    }
    // A stopped manager draws nothing: it stands for one that is late with its next frame.
    void pause() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }

  private:
    Display* display_;
    int pid_ = 0;
};

// The grab waits until the windows below the program's own have repainted, whether the program
// below draws on the screen itself or a compositing manager draws the screen from the windows'
// pictures.
TEST_F(CaptureX11, TheGrabWaitsForTheWindowsBelowToRepaint) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
        std::optional<Compositor> compositor;
        if (composited) {
            compositor.emplace(desktop.display());
            ASSERT_TRUE(compositor->running()) << "xcompmgr did not start";
        }
        desktop.window(1920, 0, 1920, 1080, 0xff0000, false);
        {
            Painter below(2300, 150, 600, 400, 0x00ff00);
            ASSERT_TRUE(Desktop::wait_until([&] { return below.exposes() > 0; }));
            const Window overlay = desktop.window(2400, 200, 400, 300, 0x0000ff, false);
            XRaiseWindow(desktop.display(), overlay);
            XSync(desktop.display(), False);
            std::this_thread::sleep_for(200ms);
            const auto monitor = screen->monitor_at(2500, 500);
            ASSERT_TRUE(monitor && *monitor);
            auto plain = screen->grab(**monitor, {});
            ASSERT_TRUE(plain) << plain.error();
            const auto pixel = [](const platform::RgbaImage& image, int x, int y) {
                const std::uint8_t* p =
                    image.pixels.data() + (std::size_t(y) * image.width + std::size_t(x)) * 4;
                return std::array<int, 3>{p[0], p[1], p[2]};
            };
            // Local to the monitor: the overlay's middle, the painter's corner, the backdrop.
            EXPECT_EQ(pixel(*plain, 680, 350), (std::array<int, 3>{0, 0, 255}));

            const platform::WindowId own[] = {overlay};
            auto grabbed = screen->grab(**monitor, own);
            ASSERT_TRUE(grabbed) << grabbed.error();
            EXPECT_EQ(pixel(*grabbed, 380, 150), (std::array<int, 3>{0, 255, 0}));
            EXPECT_EQ(pixel(*grabbed, 100, 100), (std::array<int, 3>{255, 0, 0}));
            int blue = 0, not_green = 0;
            for (int y = 150; y < 550; ++y) {
                for (int x = 380; x < 980; ++x) {
                    const auto p = pixel(*grabbed, x, y);
                    blue += p == std::array<int, 3>{0, 0, 255};
                    not_green += p != std::array<int, 3>{0, 255, 0};
                }
            }
            EXPECT_EQ(blue, 0) << "the overlay shows in the grab";
            EXPECT_EQ(not_green, 0) << "the window below had not repainted";
            desktop.destroy(overlay);
        }
    }
}

// An own window that was just unmapped still shows until a compositing manager draws its next
// frame, or, without one, until the programs below repaint what it uncovered. A grab right after
// the unmapping shows neither the window nor what the programs below had not drawn yet.
TEST_F(CaptureX11, TheGrabWaitsForAJustUnmappedOwnWindowToBeDrawnOver) {
    const auto pixel = [](const platform::RgbaImage& image, int x, int y) {
        const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + std::size_t(x)) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
        std::optional<Compositor> compositor;
        if (composited) {
            compositor.emplace(desktop.display());
            ASSERT_TRUE(compositor->running()) << "xcompmgr did not start";
        }
        const Window backdrop = desktop.window(1920, 0, 1920, 1080, 0xff0000, false);
        Painter below(2300, 150, 600, 400, 0x00ff00);
        ASSERT_TRUE(Desktop::wait_until([&] { return below.exposes() > 0; }));
        const auto monitor = screen->monitor_at(2500, 500);
        ASSERT_TRUE(monitor && *monitor);
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            // Half over the backdrop, half over the painter.
            const Window own = desktop.window(2100, 100, 500, 300, 0x0000ff, false);
            XRaiseWindow(desktop.display(), own);
            XSync(desktop.display(), False);
            std::this_thread::sleep_for(100ms);
            auto shown = screen->grab(**monitor, {});
            ASSERT_TRUE(shown) << shown.error();
            ASSERT_EQ(pixel(*shown, 400, 200), (std::array<int, 3>{0, 0, 255}));

            if (compositor) compositor->pause();
            platform::own_window_unmapping(own);
            XUnmapWindow(desktop.display(), own);
            XSync(desktop.display(), False);
            const platform::WindowId exclude[] = {own};
            auto grabbing = std::async(std::launch::async, [&] { return screen->grab(**monitor, exclude); });
            std::this_thread::sleep_for(20ms);
            if (compositor) compositor->resume();
            auto grabbed = grabbing.get();
            ASSERT_TRUE(grabbed) << grabbed.error();
            int blue = 0, stale_backdrop = 0, stale_painter = 0;
            for (int y = 100; y < 400; ++y) {
                for (int x = 180; x < 680; ++x) {
                    const auto p = pixel(*grabbed, x, y);
                    blue += p == std::array<int, 3>{0, 0, 255};
                    const bool on_painter = x >= 380 && y >= 150;
                    if (on_painter)
                        stale_painter += p != std::array<int, 3>{0, 255, 0};
                    else
                        stale_backdrop += p != std::array<int, 3>{255, 0, 0};
                }
            }
            EXPECT_EQ(blue, 0) << "the unmapped window shows in the grab";
            EXPECT_EQ(stale_backdrop, 0) << "the backdrop had not been drawn again";
            EXPECT_EQ(stale_painter, 0) << "the window below had not repainted";
            desktop.destroy(own);
        }
        desktop.destroy(backdrop);
    }
}

// A compositing manager that is late with its frames, as on a busy machine, has drawn the screen
// without the program's own window by the time the grab reads it.
TEST_F(CaptureX11, AnOwnWindowStaysOutOfTheGrabWhileTheCompositingManagerIsLate) {
    const auto blue_in = [](const platform::RgbaImage& image) {
        int blue = 0;
        for (int y = 200; y < 500; ++y) {
            for (int x = 480; x < 880; ++x) {
                const std::uint8_t* p =
                    image.pixels.data() + (std::size_t(y) * image.width + std::size_t(x)) * 4;
                blue += p[0] == 0 && p[1] == 0 && p[2] == 255;
            }
        }
        return blue;
    };
    Compositor compositor(desktop.display());
    ASSERT_TRUE(compositor.running()) << "xcompmgr did not start";
    desktop.window(1920, 0, 1920, 1080, 0xff0000, false);
    const Window overlay = desktop.window(2400, 200, 400, 300, 0x0000ff, false);
    XRaiseWindow(desktop.display(), overlay);
    XSync(desktop.display(), False);
    const auto monitor = screen->monitor_at(2500, 500);
    ASSERT_TRUE(monitor && *monitor);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(200ms);
        auto shown = screen->grab(**monitor, {});
        ASSERT_TRUE(shown) << shown.error();
        ASSERT_EQ(blue_in(*shown), 400 * 300) << "the window is not on the screen before the grab";

        compositor.pause();
        const platform::WindowId own[] = {overlay};
        auto grabbing = std::async(std::launch::async, [&] { return screen->grab(**monitor, own); });
        std::this_thread::sleep_for(120ms);
        compositor.resume();
        auto grabbed = grabbing.get();
        ASSERT_TRUE(grabbed) << grabbed.error();
        EXPECT_EQ(blue_in(*grabbed), 0) << "the own window shows in the grab";
    }
}

// The harness's heads lie side by side: the left one's last column is 1919, the right one's first
// is 1920. A point belongs to the monitor whose area holds it, edges included only on the top left.
TEST_F(CaptureX11, ThePointerOnAMonitorsFirstColumnOrRowIsOnThatMonitor) {
    struct Case {
        std::int32_t x, y;
        std::optional<std::int32_t> left;  // the monitor found, by its left edge
    };
    const Case cases[] = {
        {0, 0, 0},
        {1919, 500, 0},
        {1920, 500, 1920},
        {1920, 0, 1920},
        {3839, 1079, 1920},
        {3840, 500, std::nullopt},
        {1920, 1080, std::nullopt},
        {-1, 500, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto monitor = screen->monitor_at(c.x, c.y);
        ASSERT_TRUE(monitor) << monitor.error();
        ASSERT_EQ(monitor->has_value(), c.left.has_value()) << c.x << "," << c.y;
        if (c.left) EXPECT_EQ((**monitor).position.x, *c.left) << c.x << "," << c.y;
    }
}

// While it grabs, the program holds its windows as they show; one of them shown all the same in
// the meantime (by the user's shortcut, say) is kept out of the image too. The painter below the
// window that the grab keeps out draws late, so the grab waits, and the other window is mapped
// while it waits.
TEST_F(CaptureX11, AnOwnWindowShownDuringTheGrabStaysOutOfIt) {
    const auto pixel = [](const platform::RgbaImage& image, int x, int y) {
        const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + std::size_t(x)) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    desktop.window(1920, 0, 1920, 1080, 0xff0000, false);
    Painter below(2300, 150, 600, 400, 0x00ff00);
    ASSERT_TRUE(Desktop::wait_until([&] { return below.exposes() > 0; }));
    const Window shown = desktop.window(2400, 200, 400, 300, 0x0000ff, false);
    XRaiseWindow(desktop.display(), shown);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xffff00;
    attributes.override_redirect = True;
    const Window late = XCreateWindow(desktop.display(), DefaultRootWindow(desktop.display()), 2100, 600, 300,
                                      200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWOverrideRedirect, &attributes);
    XSync(desktop.display(), False);
    std::this_thread::sleep_for(100ms);
    const auto monitor = screen->monitor_at(2500, 500);
    ASSERT_TRUE(monitor && *monitor);

    const platform::WindowId own[] = {shown, late};
    std::thread mapper([late] {
        Display* display = XOpenDisplay(nullptr);
        std::this_thread::sleep_for(5ms);
        XMapRaised(display, late);
        XSync(display, False);
        XCloseDisplay(display);
    });
    auto grabbed = screen->grab(**monitor, own);
    mapper.join();
    ASSERT_TRUE(grabbed) << grabbed.error();
    ASSERT_TRUE(desktop.viewable(late));
    int blue = 0, yellow = 0;
    for (int y = 150; y < 800; ++y) {
        for (int x = 180; x < 980; ++x) {
            const auto p = pixel(*grabbed, x, y);
            blue += p == std::array<int, 3>{0, 0, 255};
            yellow += p == std::array<int, 3>{255, 255, 0};
        }
    }
    EXPECT_EQ(blue, 0) << "the window shown at the start is in the grab";
    EXPECT_EQ(yellow, 0) << "the window shown during the grab is in it";
    XDestroyWindow(desktop.display(), late);
    XSync(desktop.display(), False);
}

// Splits head 2 so that a strip on the right of the screen belongs to no monitor.
class MonitorGap : public CaptureX11 {
  protected:
    void SetUp() override {
        CaptureX11::SetUp();
        if (std::system("xrandr --delmonitor VARNEX-2 >/dev/null 2>&1 && "
                        "xrandr --setmonitor VARNEX-2 1000/264x1080/286+1920+0 none >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "xrandr cannot change the monitors";
        }
    }
    void TearDown() override {
        std::system(
            "xrandr --delmonitor VARNEX-2 >/dev/null 2>&1; "
            "xrandr --setmonitor VARNEX-2 1920/508x1080/286+1920+0 none >/dev/null 2>&1");
    }
};

TEST_F(MonitorGap, APointerOutsideEveryMonitorFailsTheCapture) {
    ASSERT_TRUE(Desktop::wait_until([&] {
        auto m = screen->monitor_at(3000, 500);
        return m && !*m;
    }));
    XWarpPointer(desktop.display(), None, DefaultRootWindow(desktop.display()), 0, 0, 0, 0, 3000, 500);
    XSync(desktop.display(), False);
    capture::on_capture_shortcut(host, capture::CaptureMode::Fullscreen);
    const auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event, "capture://failed");
    EXPECT_EQ(
        events[1].payload,
        R"({"captureId":1,"message":"kein Monitor unter dem Mauszeiger (3000, 500): Not found monitor"})");
}

TEST_F(CaptureX11, SetBoundsPlacesTheWindowExactly) {
    const Window overlay = desktop.window(100, 100, 200, 100, 0x00ff00, true);
    host.handles["overlay"] = overlay;
    ASSERT_TRUE(overlay::overlay_set_bounds(host, "overlay", 2000, 120, 640, 360));
    EXPECT_TRUE(Desktop::wait_until([&] {
        return desktop.geometry(overlay) == std::array<int, 4>{2000, 120, 640, 360};
    })) << desktop.geometry(overlay)[0]
        << "," << desktop.geometry(overlay)[1];
    ASSERT_TRUE(overlay::overlay_force_topmost(host, "overlay"));
    EXPECT_TRUE(ops->is_window(overlay));
    EXPECT_FALSE(ops->is_window(0x7fffff0));
}

// The server refuses a side of 0 and keeps only the low 16 bits of larger values: the placement
// holds them at what it takes instead.
TEST_F(CaptureX11, SetBoundsHoldsWhatTheServerCannotTakeAtItsLimits) {
    const struct {
        const char* name;
        std::int32_t x, y;
        std::uint32_t width, height;
        std::array<int, 4> placed;
    } cases[] = {
        {"sides of 0", 300, 200, 0, 0, {300, 200, 1, 1}},
        {"sides past 16 bits", 0, 0, 70000, 65536, {0, 0, 32767, 32767}},
        {"positions past 16 bits", -40000, 40000, 100, 100, {-32768, 32767, 100, 100}},
    };
    for (const auto& c : cases) {
        // Unmanaged: the window manager would bring a window placed off the screen back onto it.
        const Window window = desktop.window(100, 100, 200, 100, 0x00ff00, false);
        host.handles["overlay"] = window;
        const auto placed = overlay::overlay_set_bounds(host, "overlay", c.x, c.y, c.width, c.height);
        EXPECT_TRUE(placed) << c.name << ": " << placed.error();
        EXPECT_TRUE(Desktop::wait_until([&] { return desktop.geometry(window) == c.placed; }))
            << c.name << ": " << desktop.geometry(window)[0] << "," << desktop.geometry(window)[1] << " "
            << desktop.geometry(window)[2] << "x" << desktop.geometry(window)[3];
        desktop.destroy(window);
    }
}

TEST_F(CaptureX11, ForegroundTakeAndGiveBackWithTheWindowManager) {
    const Window previous = desktop.window(50, 50, 300, 200, 0x808080, true);
    const Window overlay = desktop.window(2000, 50, 300, 200, 0x00ffff, true);
    host.handles["overlay"] = overlay;
    ASSERT_TRUE(ops->set_foreground(previous));
    EXPECT_EQ(ops->foreground(), previous);

    overlay::OverlayForeground state;
    EXPECT_EQ(overlay::overlay_take_foreground(host, state, "overlay"), true);
    EXPECT_EQ(desktop.active(), overlay);
    EXPECT_EQ(state.previous.peek(), foreground::Previous{previous});
    EXPECT_TRUE(overlay::overlay_restore_foreground(host, state));
    EXPECT_EQ(desktop.active(), previous);

    // A window that has gone in between: false, and a warning.
    ASSERT_EQ(overlay::overlay_take_foreground(host, state, "overlay"), true);
    desktop.destroy(previous);
    varnex::log::Capture log;
    EXPECT_FALSE(overlay::overlay_restore_foreground(host, state));
    EXPECT_TRUE(log.contains("varnex_lib::foreground", "could not give the foreground back to Previous("));
}

// openbox refuses to activate a window of another desktop and marks it as demanding attention:
// the answer is false at once, not after the activation deadline (ten minutes here).
TEST_F(CaptureX11, ForegroundRefusedByTheWindowManagerIsAnsweredAtOnce) {
    const Window mine = desktop.window(50, 50, 300, 200, 0x808080, true);
    const Window elsewhere = desktop.window(2000, 50, 300, 200, 0x00ffff, true);
    ASSERT_TRUE(ops->set_foreground(mine));
    Display* d = desktop.display();
    const Atom wm_desktop = XInternAtom(d, "_NET_WM_DESKTOP", False);
    XEvent move{};
    move.xclient.type = ClientMessage;
    move.xclient.window = elsewhere;
    move.xclient.message_type = wm_desktop;
    move.xclient.format = 32;
    move.xclient.data.l[0] = 1;
    move.xclient.data.l[1] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &move);
    XSync(d, False);
    ASSERT_TRUE(Desktop::wait_until([&] { return !desktop.viewable(elsewhere); })) << "not moved away";

    std::shared_ptr<platform::WindowOps> patient = platform::make_x11_window_ops(std::chrono::minutes(10));
    // Detached, so that a wait for the deadline fails the test instead of holding it up.
    auto asked = std::make_shared<std::promise<bool>>();
    auto answer = asked->get_future();
    std::thread([patient, asked, elsewhere] {
        asked->set_value(patient->set_foreground(elsewhere));
    }).detach();
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "waited for the deadline";
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(desktop.active(), mine);
}

// The fake application with the real global-shortcut service.
class ShortcutHost : public varnex_test::FakeHost {
  public:
    shell::facilities::GlobalShortcut service;
    std::expected<void, std::string> register_shortcut(std::string_view accelerator,
                                                       std::function<void(bool)> handler) override {
        auto parsed = shell::facilities::parse_shortcut(accelerator);
        if (!parsed) return std::unexpected(parsed.error());
        return service.register_shortcut(*parsed,
                                         [handler](const auto&, const shell::facilities::ShortcutEvent& e) {
                                             handler(e.state == shell::facilities::ShortcutState::Pressed);
                                         });
    }
    std::expected<bool, std::string> is_shortcut_registered(std::string_view accelerator) override {
        return service.is_registered(*shell::facilities::parse_shortcut(accelerator));
    }
    std::expected<void, std::string> unregister_shortcut(std::string_view accelerator) override {
        return service.unregister_shortcut(*shell::facilities::parse_shortcut(accelerator));
    }
};

int run_while_pumping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    shell::test_loop::run_until([&] { return done.wait_for(0ms) == std::future_status::ready; });
    shell::test_loop::run_for(300ms);
    return done.get();
}

TEST(CaptureEscape, EscapeDuringASelectionCancelsIt) {
    VARNEX_REQUIRE_DESKTOP();
    ASSERT_TRUE(shell::test_loop::init_toolkit()) << "no X display";
    ShortcutHost host;
    host.sleep_gate_open = false;
    capture::on_capture_shortcut(host, capture::CaptureMode::Region);
    ASSERT_EQ(host.captures.selecting_capture_id(), 1u);
    ASSERT_TRUE(selection::selection_show(host, "selection", 1));
    ASSERT_TRUE(host.service.is_registered(*shell::facilities::parse_shortcut("Escape")));

    ASSERT_EQ(run_while_pumping("xdotool key Escape"), 0);
    host.open_sleep_gate();
    host.wait_for_threads();
    EXPECT_EQ(host.captures.selecting_capture_id(), std::nullopt);
    EXPECT_EQ(host.events().back(),
              (varnex_test::SentEvent{"selection", "selection://end",
                                      R"({"captureId":1,"result":{"kind":"cancelled"}})"}));
    EXPECT_FALSE(host.service.is_registered(*shell::facilities::parse_shortcut("Escape")));
}

}  // namespace
