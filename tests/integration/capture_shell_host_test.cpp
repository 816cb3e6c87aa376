// The capture modules' host over the running shell, on a real X server: window work asked for on
// another thread is posted to the loop, and what fails there reaches the caller's handler. Each case
// runs in a child process (App::run ends the process).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "shell/app.hpp"
#include "src/capture/shell_host.hpp"
// Last: it brings Xlib, whose macros (None, Status, ...) would break the headers above.
#include "tests/support/shell_child.hpp"

namespace {

using shell::App;
using shell::Error;
using varnex_test::run_app;
using CaptureShellHost = varnex_test::ShellApp;

TEST_F(CaptureShellHost, AHidePostedFromAnotherThreadHandsItsFailureToTheCaller) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                app.spawn_blocking([app]() mutable {
                    varnex_lib::capture::ShellHost host(app, {});
                    auto failure = std::make_shared<std::promise<std::pair<std::string, bool>>>();
                    host.hide_window("gone", [failure, app](const std::string& error) {
                        failure->set_value({error, app.is_main_thread()});
                    });
                    auto answer = failure->get_future();
                    CHILD_CHECK(answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready,
                                "the failed hide was never reported");
                    const auto [error, on_main] = answer.get();
                    CHILD_CHECK(error == "window 'gone' not found", "%s", error.c_str());
                    CHILD_CHECK(on_main, "the failure was reported off the main thread");
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
