/*
 * Checks how the display session is derived from two environment variables, read through a lookup
 * function so that the process's real environment plays no part. Either variable can make it
 * Wayland, and X11 is the fallback.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "src/app/session.hpp"

using varnex_lib::session::display_session;
using varnex_lib::session::DisplaySession;

TEST(Session, WaylandByEitherVariable) {
    struct Case {
        std::map<std::string, std::string> env;
        DisplaySession expected;
    } cases[] = {
        {{}, DisplaySession::X11},
        {{{"XDG_SESSION_TYPE", "x11"}}, DisplaySession::X11},
        {{{"WAYLAND_DISPLAY", ""}}, DisplaySession::X11},
        {{{"XDG_SESSION_TYPE", "Wayland-ish"}}, DisplaySession::X11},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, DisplaySession::Wayland},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "x11"}}, DisplaySession::Wayland},
        {{{"XDG_SESSION_TYPE", "wayland"}}, DisplaySession::Wayland},
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "wayland"}}, DisplaySession::Wayland},
    };
    for (const auto& c : cases) {
        // Behaves like getenv: null for a variable that is not set, and an empty string for one
        // set to nothing, which counts as no Wayland.
        const auto lookup = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(display_session(lookup), c.expected) << testing::PrintToString(c.env);
    }
}
