// The screen over X11: the pointer, the monitors (monitors_x11.cpp) and the grab of one monitor
// (grab_x11.cpp), which keeps the program's own windows out of the image without unmapping them
// (own_windows_x11.cpp).
#include <memory>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

#include "platform/linux/screen_x11_parts.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/screen.hpp"

namespace platform {
namespace {

using x11::ErrorTrap;

class X11Screen final : public Screen {
  public:
    std::expected<Point, std::string> cursor_position() override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        ErrorTrap trap(display);
        const bool same_screen =
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        if (const auto error = trap.finish()) return std::unexpected(*error);
        if (!same_screen) return std::unexpected("the pointer is on another screen");
        return Point{static_cast<double>(rx), static_cast<double>(ry)};
    }

    std::expected<std::vector<Monitor>, std::string> monitors() override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        return x11::read_monitors(display, true);
    }

    std::expected<std::optional<Monitor>, std::string> monitor_at(std::int32_t x, std::int32_t y) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        auto all = x11::read_monitors(display, false);
        if (!all) return std::unexpected(all.error());
        for (const Monitor& m : *all) {
            if (m.size.width == 0 || m.size.height == 0) continue;
            if (x >= m.position.x && y >= m.position.y &&
                static_cast<long>(x) < static_cast<long>(m.position.x) + m.size.width &&
                static_cast<long>(y) < static_cast<long>(m.position.y) + m.size.height) {
                return m;
            }
        }
        return std::optional<Monitor>{};
    }

    std::expected<RgbaImage, std::string> grab(const Monitor& monitor,
                                               std::span<const WindowId> exclude) override {
        Display* display = x11::thread_display();
        if (!display) return std::unexpected(x11::no_display_text());
        if (monitor.size.width == 0 || monitor.size.height == 0)
            return std::unexpected("the monitor has no area");
        x11::PixelsAhead pixels(monitor.size);
        x11::settle_unmapped(display, monitor, exclude);
        // The program holds its windows' shapes while it grabs; an own window shown in the
        // meantime all the same (a window the user shows by a shortcut) is kept out of a new grab.
        for (int attempt = 1;; ++attempt) {
            x11::OwnWindowsWatch watch(display, exclude);
            x11::HiddenWindows hidden(display, monitor, exclude);
            bool unavailable = false;
            auto image = shm_.grab(monitor, pixels, unavailable);
            if (unavailable) image = x11::grab_plain(display, monitor, pixels);
            if (!image || !watch.shown_meanwhile()) return image;
            if (attempt == max_attempts)
                return std::unexpected("the program's own windows kept showing during the grab");
            pixels.renew(std::move(image->pixels));
        }
    }

  private:
    static constexpr int max_attempts = 3;
    x11::ShmGrab shm_;
};

}  // namespace

std::unique_ptr<Screen> make_x11_screen() {
    return std::make_unique<X11Screen>();
}

}  // namespace platform
