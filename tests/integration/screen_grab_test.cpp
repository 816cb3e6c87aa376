// The grab's pixels against what the test put on the harness's screen: every channel of every
// pixel, areas whose width is no multiple of four, repeated grabs through one screen from the new
// threads the capture flow starts, a change of size between grabs, and an area the server refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/screen.hpp"
#include "tests/support/desktop_harness.hpp"

namespace {

// A window on the first head whose pixels the test chose, one random 24-bit value each.
class PatternWindow {
  public:
    static constexpr int x = 300, y = 200, width = 80, height = 40;

    PatternWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        for (int i = 0; i < 300 && !viewable(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        pixels_.resize(std::size_t{width} * height);
    }
    ~PatternWindow() {
        if (!display_) return;
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    // Fills the window with new random pixels and waits until the server has drawn them.
    void paint(unsigned seed) {
        std::mt19937 random(seed);
        for (auto& pixel : pixels_) pixel = random() & 0xffffff;
        const int screen = DefaultScreen(display_);
        XImage* image =
            XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                         0, nullptr, width, height, 32, 0);
        image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * height));
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                XPutPixel(image, column, row, pixels_[std::size_t(row) * width + column]);
        XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, width, height);
        XSync(display_, False);
        XDestroyImage(image);
    }

    // Every pixel of `image`, grabbed at the root position (left, top), against the painted ones.
    ::testing::AssertionResult shows(const platform::RgbaImage& image, int left, int top) const {
        if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
            return ::testing::AssertionFailure() << "the pixels do not fill the image";
        for (std::uint32_t row = 0; row < image.height; ++row) {
            for (std::uint32_t column = 0; column < image.width; ++column) {
                const unsigned long value =
                    pixels_[std::size_t(top + int(row) - y) * width + std::size_t(left + int(column) - x)];
                const std::uint8_t* got = image.pixels.data() + (std::size_t{row} * image.width + column) * 4;
                const int want[4] = {int(value >> 16) & 0xff, int(value >> 8) & 0xff, int(value) & 0xff, 255};
                for (int channel = 0; channel < 4; ++channel) {
                    if (got[channel] != want[channel])
                        return ::testing::AssertionFailure()
                               << "pixel (" << column << ", " << row << ") channel " << channel << ": "
                               << int(got[channel]) << " instead of " << want[channel];
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

  private:
    bool viewable() {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
    }

    Display* display_;
    Window window_ = 0;
    GC gc_ = nullptr;
    std::vector<unsigned long> pixels_;
};

// Each grab on a thread of its own, as the capture flow grabs.
std::expected<platform::RgbaImage, std::string> grab_on_new_thread(platform::Screen& screen, int left,
                                                                   int top, unsigned width, unsigned height) {
    std::expected<platform::RgbaImage, std::string> image = std::unexpected("not grabbed");
    platform::Monitor area;
    area.position = {left, top};
    area.size = {width, height};
    std::thread([&] { image = screen.grab(area, {}); }).join();
    return image;
}

class ScreenGrab : public ::testing::Test {
  protected:
    void SetUp() override {
        VARNEX_REQUIRE_DESKTOP();
        ASSERT_NE(window.display(), nullptr) << "no X display";
        Visual* visual = DefaultVisual(window.display(), DefaultScreen(window.display()));
        ASSERT_EQ(visual->red_mask, 0xff0000u) << "the harness's screen is 24-bit";
    }
    PatternWindow window;
    std::unique_ptr<platform::Screen> screen = platform::make_x11_screen();
};

TEST_F(ScreenGrab, EveryGrabShowsTheScreenOfItsMomentInPixelsOfItsOwn) {
    struct Step {
        unsigned paint;  // the pattern painted before the grab
        int left, top;
        unsigned width, height;
    };
    // Widths of one, three past a multiple of four, and the whole window; sizes that change and
    // come back.
    const Step steps[] = {
        {1, PatternWindow::x + 1, PatternWindow::y + 2, 39, 5},
        {2, PatternWindow::x + 1, PatternWindow::y + 2, 39, 5},
        {2, PatternWindow::x, PatternWindow::y, PatternWindow::width, PatternWindow::height},
        {3, PatternWindow::x + 7, PatternWindow::y + 30, 1, 10},
        {4, PatternWindow::x + 1, PatternWindow::y + 2, 39, 5},
    };
    struct Kept {
        platform::RgbaImage image;
        unsigned pattern;
        int left, top;
    };
    std::vector<Kept> grabbed;
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message()
                     << "pattern " << step.paint << ", " << step.width << "x" << step.height);
        window.paint(step.paint);
        auto image = grab_on_new_thread(*screen, step.left, step.top, step.width, step.height);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, step.width);
        ASSERT_EQ(image->height, step.height);
        EXPECT_TRUE(window.shows(*image, step.left, step.top));
        grabbed.push_back({std::move(*image), step.paint, step.left, step.top});
    }
    // The earlier images are still the screen of their moment: later grabs did not write into them.
    for (const Kept& kept : grabbed) {
        SCOPED_TRACE(::testing::Message() << "kept image of pattern " << kept.pattern);
        window.paint(kept.pattern);
        EXPECT_TRUE(window.shows(kept.image, kept.left, kept.top));
    }
}

TEST_F(ScreenGrab, AnAreaTheServerRefusesIsAnErrorAndTheNextGrabWorks) {
    window.paint(5);
    // Past the right edge of the 3840 pixels wide screen: the server answers with an error.
    auto refused = grab_on_new_thread(*screen, 3800, 0, 100, 10);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("the screen could not be read"), std::string::npos) << refused.error();
    auto image = grab_on_new_thread(*screen, PatternWindow::x, PatternWindow::y, 9, 3);
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(window.shows(*image, PatternWindow::x, PatternWindow::y));
}

}  // namespace
