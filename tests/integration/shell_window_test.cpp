// Windows of the shell on a real X server as the window manager and the window-state file see
// them: the taskbar hint and the window-state facility's skip list. Each case runs in a child
// process (App::run ends the process) and reports through its exit code and standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "shell/app.hpp"
#include "shell/facilities/window_state.hpp"
// Last: it brings Xlib, whose macros (None, Status, ...) would break the headers above.
#include "tests/support/shell_child.hpp"

namespace {

using shell::App;
using shell::Error;
using varnex_test::eventually;
using varnex_test::run_app;
using varnex_test::XQuery;
using ShellWindows = varnex_test::ShellApp;

// A window made without a taskbar entry tells the window manager so, also when it is shown only
// later (as the overlay is); an ordinary window keeps its entry.
TEST_F(ShellWindows, AWindowLeftOutOfTheTaskbarAsksTheWindowManagerForIt) {
    // Both windows come from one options object: the second differs by its label, by starting
    // hidden and by skip_taskbar, so the ordinary window serves as the control.
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                shell::WindowOptions o;
                o.label = "listed";
                o.inner_size = {300, 200};
                CHILD_CHECK(app.create_window(o).has_value(), "listed");
                o.label = "unlisted";
                o.visible = false;
                o.skip_taskbar = true;
                auto unlisted = app.create_window(o);
                CHILD_CHECK(unlisted.has_value(), "unlisted");
                // Shown after creation, so the hint has to survive from the options to a later
                // mapping.
                CHILD_CHECK(unlisted->show(), "show");
                app.spawn_blocking([app]() mutable {
                    XQuery x;
                    CHILD_CHECK(x, "no display");
                    // Looks the window up on the main thread and brings back only its X id, which
                    // the worker can then query over its own connection. A failed trip or a
                    // missing handle gives 0.
                    auto id = [&](const char* label) {
                        return app.run_on_main([&] { return app.window(label)->native_handle().value_or(0); })
                            .value_or(0);
                    };
                    const unsigned long listed = id("listed"), unlisted = id("unlisted");
                    CHILD_CHECK(eventually([&] { return x.viewable(listed) && x.viewable(unlisted); }),
                                "not mapped");
                    // Polled, because the state can reach the window's property some time after
                    // the mapping.
                    CHILD_CHECK(
                        eventually([&] { return x.wm_state(unlisted, "_NET_WM_STATE_SKIP_TASKBAR"); }),
                        "the window left out of the taskbar does not say so");
                    // One look is enough here: it comes after the other window's hint has been
                    // seen, so a hint set for both would have had time to appear.
                    CHILD_CHECK(!x.wm_state(listed, "_NET_WM_STATE_SKIP_TASKBAR"),
                                "an ordinary window asks to be left out of the taskbar");
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

// Windows on the window-state facility's skip list are neither restored nor saved, and a state
// an older file kept for them is dropped; the others are restored and saved.
TEST_F(ShellWindows, WindowStateLeavesTheWindowsOnItsSkipListAlone) {
    // The file is written first, then the windows are made, then the facility saves over it. Both
    // windows start from the same stored state and the same options, so only the skip list can
    // make them differ.
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.add_facility(std::make_unique<shell::facilities::WindowStateFacility>(
                std::set<std::string>{"skipped"}, shell::facilities::kStateSize));
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                auto dir = app.app_data_dir();
                CHILD_CHECK(dir.has_value(), "no data folder");
                std::filesystem::create_directories(*dir);
                const auto file = *dir / shell::facilities::kWindowStateFile;
                // 360x240 differs from the 300x200 asked for below, so a window's size tells which
                // of the two was applied.
                const shell::facilities::WindowState earlier{360, 240, 0, 0};
                // Written before any window is created, since a window created earlier would find
                // no state to restore.
                CHILD_CHECK(
                    shell::facilities::save_window_states(file, {{"kept", earlier}, {"skipped", earlier}}),
                    "no earlier file");
                // Hidden, so that a window's size is the one asked for at once, not after the
                // window manager has answered.
                shell::WindowOptions o;
                o.inner_size = {300, 200};
                o.visible = false;
                for (const char* label : {"kept", "skipped"}) {
                    o.label = label;
                    CHILD_CHECK(app.create_window(o).has_value(), "%s", label);
                }
                // Posted so that the sizes are read after the hook has returned, on the main
                // thread.
                app.post_main([app, file]() mutable {
                    // "kept" must have the size from the file, "skipped" the one from the options.
                    for (auto [label, width, height] :
                         {std::tuple{"kept", 360u, 240u}, std::tuple{"skipped", 300u, 200u}}) {
                        auto size = app.window(label)->inner_size();
                        CHILD_CHECK(size && size->width == width && size->height == height, "%s is %ux%u",
                                    label, size ? size->width : 0, size ? size->height : 0);
                    }
                    // Saves at once instead of relying on the exit, so the result can be read
                    // while the test can still judge it.
                    auto saved = app.facility<shell::facilities::WindowStateFacility>()->save(app);
                    CHILD_CHECK(saved.has_value(), "not saved: %s", saved ? "" : saved.error().c_str());
                    std::ifstream in(file);
                    const std::string text{std::istreambuf_iterator<char>(in), {}};
                    const auto states = shell::facilities::read_window_states(text);
                    // The file held two entries before, so a size of 1 shows that the one for
                    // "skipped" was removed and not merely left unchanged.
                    CHILD_CHECK(states.size() == 1 && states.contains("kept"), "saved: %s", text.c_str());
                    // Removed so that a later run does not restore from it.
                    std::filesystem::remove(file);
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

// A maximized window keeps the size and place it returns to: the state saved while it is maximized
// holds those it was restored with, not the maximized ones.
TEST_F(ShellWindows, AMaximizedWindowKeepsTheSizeAndPlaceItReturnsTo) {
    // The order matters: restored, then maximized, then saved. The worker waits for each stage to
    // show before starting the next, because the window manager answers in its own time.
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.add_facility(std::make_unique<shell::facilities::WindowStateFacility>(
                std::set<std::string>{}, shell::facilities::kStateAll));
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                auto dir = app.app_data_dir();
                CHILD_CHECK(dir.has_value(), "no data folder");
                std::filesystem::create_directories(*dir);
                const auto file = *dir / shell::facilities::kWindowStateFile;
                // The size differs from the 400x300 in the options, so reaching 700x500 proves
                // that the state came from the file.
                const shell::facilities::WindowState earlier{700, 500, 300, 200};
                CHILD_CHECK(shell::facilities::save_window_states(file, {{"main", earlier}}),
                            "no earlier file");
                shell::WindowOptions o;
                o.label = "main";
                o.inner_size = {400, 300};
                CHILD_CHECK(app.create_window(o).has_value(), "main");
                // Runs on a worker: waiting on the main thread would stop the loop that has to
                // handle the window manager's answers.
                app.spawn_blocking([app, file, earlier]() mutable {
                    // Passes a function to the main thread and waits for its result, so the
                    // lambdas below may capture local variables by reference.
                    auto on_main = [&](auto work) { return app.run_on_main(work); };
                    // Without this wait the window could be maximized while still 400x300, and
                    // that would become the size it returns to.
                    CHILD_CHECK(eventually([&] {
                                    return on_main([&] {
                                               auto size = app.window("main")->inner_size();
                                               return size && size->width == 700 && size->height == 500;
                                           })
                                        .value_or(false);
                                }),
                                "not restored to 700x500");
                    CHILD_CHECK(on_main([&] {
                                    return app.window("main")->set_maximized(true).has_value();
                                }).value_or(false),
                                "not maximized");
                    // Asks for the flag and for a width above 700. With the flag alone the save
                    // might happen while the window still measures 700x500, and the test would
                    // pass without showing that the maximized size is ignored.
                    CHILD_CHECK(eventually([&] {
                                    return on_main([&] {
                                               auto w = app.window("main");
                                               auto size = w->inner_size();
                                               return w->is_maximized().value_or(false) && size &&
                                                      size->width > 700;
                                           })
                                        .value_or(false);
                                }),
                                "the window manager did not maximize it");
                    auto saved = on_main([&] {
                        return app.facility<shell::facilities::WindowStateFacility>()->save(app).has_value();
                    });
                    CHILD_CHECK(saved.value_or(false), "not saved");
                    std::ifstream in(file);
                    const std::string text{std::istreambuf_iterator<char>(in), {}};
                    const auto states = shell::facilities::read_window_states(text);
                    CHILD_CHECK(states.contains("main"), "saved: %s", text.c_str());
                    // The whole state is compared: 700x500 at (300, 200) as in the earlier file,
                    // with only the maximized flag changed.
                    auto expected = earlier;
                    expected.maximized = true;
                    CHILD_CHECK(states.at("main") == expected, "saved: %s", text.c_str());
                    std::filesystem::remove(file);
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

// The pages' monitor lookup: on the harness's two heads side by side, column 1920 is the right
// head's first and 1919.5 still the left one's.
TEST_F(ShellWindows, APointBelongsToTheMonitorWhoseAreaHoldsIt) {
    // The lookup is checked at the edges of the heads, where a rounding or comparison error would
    // show.
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                app.post_main([app]() mutable {
                    struct Case {
                        double x, y;
                        // The x position of the monitor expected to hold the point, which tells
                        // the two heads apart; empty if no monitor should.
                        std::optional<std::int32_t> left;
                    };
                    // Left and top edges belong to a monitor, right and bottom ones do not: 3839.5
                    // is still on the right head, 3840 on none, and y 1080 is just below both. The
                    // point at -0.5 catches a conversion that cuts off the fraction, which would
                    // turn it into column 0 of the left head.
                    const Case cases[] = {
                        {0, 0, 0},
                        {1919.5, 500, 0},
                        {1920, 500, 1920},
                        {3839.5, 1079.5, 1920},
                        {3840, 500, std::nullopt},
                        {1920, 1080, std::nullopt},
                        {-0.5, 500, std::nullopt},
                    };
                    for (const Case& c : cases) {
                        // The outer layer reports a failed lookup, the inner one is empty when no
                        // monitor holds the point; the latter is a valid answer.
                        auto found = app.monitor_from_point(c.x, c.y);
                        CHILD_CHECK(found.has_value(), "%s", found ? "" : found.error().message.c_str());
                        CHILD_CHECK(found->has_value() == c.left.has_value(), "(%g, %g): found %d", c.x, c.y,
                                    found->has_value());
                        // The check before has established that a monitor was found whenever one
                        // is expected, so the double dereference has a value.
                        if (c.left)
                            CHILD_CHECK((**found).position.x == *c.left, "(%g, %g): monitor at %d", c.x, c.y,
                                        (**found).position.x);
                    }
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
