#pragma once
// The desktop harness (scripts/with-desktop) as the tests see it. Tests that need a display, the
// keyring or a home run only there, and only while every folder and the session bus they could
// reach lie inside the harness's own work folder, never the user's.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace varnex_test {

// The harness's work folder, from the marker it exports (VARNEX_TEST_DESKTOP); nothing outside it.
std::optional<std::filesystem::path> desktop_harness();

// Empty when HOME, every XDG folder and the session bus point into the harness's work folder;
// otherwise what points elsewhere (or that there is no harness).
std::string outside_harness();

}  // namespace varnex_test

// In SetUp: skips outside the harness, and fails when the harness's private folders are not in
// place (a test must not run on against the user's own).
#define VARNEX_REQUIRE_DESKTOP()                                                      \
    do {                                                                              \
        if (!::varnex_test::desktop_harness())                                        \
            GTEST_SKIP() << "needs the desktop harness (scripts/with-desktop)";       \
        if (std::string outside = ::varnex_test::outside_harness(); !outside.empty()) \
            FAIL() << "refusing to run against the user's own state: " << outside;    \
    } while (0)
