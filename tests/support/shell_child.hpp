#pragma once
// The shell on a real X server, for tests that run each case in a child process (App::run ends
// the process): a context with plain pages, checks that end the child with a message, waits, and
// what the X server says about a window from a connection of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "manifest/asset_table.hpp"
#include "shell/app.hpp"
#include "tests/support/desktop_harness.hpp"

// Xlib last: its macros (None, Status, ...) would break the headers above. Include this header
// after every other.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace varnex_test {

// Every page is a plain one: black, or blue when its path says "blue".
class PageTable final : public varnex::manifest::AssetTable {
  public:
    std::expected<Found, varnex::manifest::AssetError> get(std::string_view path) const override {
        const bool blue = path.find("blue") != std::string_view::npos;
        std::string html = std::string("<!doctype html><title>t</title><body style='background:") +
                           (blue ? "#00f" : "#000") + "'></body>";
        return Found{std::string(path), "text/html", std::vector<std::uint8_t>(html.begin(), html.end())};
    }
    std::expected<Found, varnex::manifest::AssetError> resolve(std::string_view path) const override {
        return get(path);
    }
    std::vector<std::string> script_hashes() const override { return {}; }
};

inline varnex::manifest::AppContext test_context() {
    varnex::manifest::AppContext context;
    context.config.product_name = "Varnex";
    context.config.version = "0.1.4";
    context.config.identifier = "org.example.shell-test";
    context.assets = std::make_unique<PageTable>();
    return context;
}

// Fails the child with a message on standard error.
#define CHILD_CHECK(cond, ...)                                 \
    do {                                                       \
        if (!(cond)) {                                         \
            std::fprintf(stderr, "check failed: %s: ", #cond); \
            std::fprintf(stderr, __VA_ARGS__);                 \
            std::fprintf(stderr, "\n");                        \
            std::fflush(stderr);                               \
            std::_Exit(3);                                     \
        }                                                      \
    } while (0)

// Polls `done` until it holds or the time is up; true when it held.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What the X server says, from a connection of its own.
class XQuery {
  public:
    XQuery() : display_(XOpenDisplay(nullptr)) {}
    ~XQuery() {
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }
    bool viewable(unsigned long xid) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, xid, &a) && a.map_state == IsViewable;
    }
    // The window manager's state of a client window names this state ("_NET_WM_STATE_SKIP_TASKBAR").
    bool wm_state(unsigned long xid, const char* state) {
        const Atom property = XInternAtom(display_, "_NET_WM_STATE", False);
        const Atom wanted = XInternAtom(display_, state, False);
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, rest = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display_, xid, property, 0, 64, False, XA_ATOM, &actual, &format, &items,
                               &rest, &data) == Success &&
            data) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long k = 0; k < items; ++k) found = found || atoms[k] == wanted;
            XFree(data);
        }
        return found;
    }
    // A tray host has taken the screen's system tray selection.
    bool tray_host() {
        return XGetSelectionOwner(display_, XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False)) != 0;
    }
    // A pop-up menu is mapped on the screen.
    bool popup_menu_shown() {
        const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
        bool shown = false;
        for (unsigned i = 0; i < count && !shown; ++i) {
            if (!viewable(children[i])) continue;
            Atom actual = 0;
            int format = 0;
            unsigned long items = 0, rest = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], type, 0, 8, False, XA_ATOM, &actual, &format,
                                   &items, &rest, &data) == Success &&
                data) {
                const Atom* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long k = 0; k < items; ++k) shown = shown || atoms[k] == popup;
                XFree(data);
            }
        }
        if (children) XFree(children);
        return shown;
    }

  private:
    Display* display_;
};

// Builds the application and runs its loop; a case still running after 20 s ends with code 4.
[[noreturn]] inline void run_app(shell::Builder builder) {
    auto app = builder.build(test_context());
    CHILD_CHECK(app.has_value(), "%s", app ? "" : app.error().message.c_str());
    app->spawn_blocking([a = *app]() mutable {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::fprintf(stderr, "timed out\n");
        a.exit(4);
    });
    app->run();
}

// Only on the desktop harness; the cases fork while the harness's threads run.
class ShellApp : public testing::Test {
  protected:
    void SetUp() override {
        VARNEX_REQUIRE_DESKTOP();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

}  // namespace varnex_test
