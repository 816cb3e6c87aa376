// The tray's two handlers against a real main window: only the release of a left click and the
// menu's "Öffnen" bring it up; "Beenden" ends the program with 0. Each case runs in a child process
// (App::run ends the process) and reports through its exit code and standard error.
#include <gtest/gtest.h>

#include <string>

#include "shell/app.hpp"
#include "src/app/tray.hpp"
// Last: it brings Xlib, whose macros (None, Status, ...) would break the headers above.
#include "tests/support/shell_child.hpp"

namespace {

using shell::App;
using shell::Error;
using shell::TrayIconEvent;
using varnex_test::run_app;
using TrayHandlers = varnex_test::ShellApp;

bool main_visible(App& app) {
    return app.window("main")->is_visible().value_or(false);
}

TEST_F(TrayHandlers, OnlyALeftReleaseAndOpenShowTheMainWindowAndQuitEndsWithZero) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                shell::WindowOptions o;
                o.label = "main";
                o.visible = false;
                CHILD_CHECK(app.create_window(o).has_value(), "main");
                app.post_main([app]() mutable {
                    using K = TrayIconEvent::Kind;
                    using B = TrayIconEvent::Button;
                    using S = TrayIconEvent::ButtonState;
                    struct Case {
                        const char* name;
                        TrayIconEvent event;
                    };
                    const Case ignored[] = {
                        {"left press", {K::Click, B::Left, S::Down}},
                        {"right press", {K::Click, B::Right, S::Down}},
                        {"right release", {K::Click, B::Right, S::Up}},
                        {"middle press", {K::Click, B::Middle, S::Down}},
                        {"middle release", {K::Click, B::Middle, S::Up}},
                        {"double click", {K::DoubleClick, B::Left, S::Up}},
                        {"pointer entered", {K::Enter, B::Left, S::Up}},
                        {"pointer moved", {K::Move, B::Left, S::Up}},
                        {"pointer left", {K::Leave, B::Left, S::Up}},
                    };
                    for (const Case& c : ignored) {
                        varnex_lib::tray::on_tray_icon_event(app, c.event);
                        CHILD_CHECK(!main_visible(app), "the %s showed the main window", c.name);
                    }
                    varnex_lib::tray::on_tray_icon_event(app, {K::Click, B::Left, S::Up});
                    CHILD_CHECK(main_visible(app), "the left release did not show the main window");

                    CHILD_CHECK(app.window("main")->hide().has_value(), "hide");
                    varnex_lib::tray::on_tray_menu_event(app, "open");
                    CHILD_CHECK(main_visible(app), "\"Öffnen\" did not show the main window");
                    varnex_lib::tray::on_tray_menu_event(app, "quit");
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
