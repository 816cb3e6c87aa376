// The shell on a real X server: the main loop and its round trips, facilities' hooks, windows by
// label, close requests and the tray. App::run ends the process, so each case runs in a child
// process and reports through its exit code and standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "platform/window_ops.hpp"
#include "shell/app.hpp"
#include "tests/support/desktop_harness.hpp"
// Last: it brings Xlib, whose macros (None, Status, ...) would break the headers above.
#include "tests/support/shell_child.hpp"

// Exercises a running shell application from inside. A case fills a shell::Builder, hands it to
// run_app within EXPECT_EXIT and does its work in the setup hook or in tasks that the hook starts;
// app.exit then ends the child with the code the parent expects. Checks that have to wait for the
// loop run on workers or a thread of their own and return to the main thread through run_on_main,
// which is also how they read logs that callbacks fill there. The case on reserved names differs:
// it only builds, so it needs no child.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using shell::App;
using shell::Error;
using varnex_test::eventually;
using varnex_test::run_app;
using varnex_test::ShellApp;
using varnex_test::test_context;
using varnex_test::XQuery;

// What a window manager sends when the user closes a window.
void send_delete(unsigned long xid) {
    // A connection of its own keeps this call independent of the toolkit's, since it is used from
    // a worker while the main loop runs.
    Display* display = XOpenDisplay(nullptr);
    CHILD_CHECK(display != nullptr, "no display");
    // Zeroed first, so the data words not set below go out as 0.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // With format 32 the payload is read as longs, which is why the atom and the time go into
    // data.l.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, here the shell, whatever events that client has selected.
    XSendEvent(display, xid, False, NoEventMask, &e);
    // XSendEvent only queues the request; the sync sends it and waits until the server has
    // processed it.
    XSync(display, False);
    XCloseDisplay(display);
}

// The hook covers the call made on the main thread itself; the spawned task covers the calls from
// a worker. Exit code 7 is requested after the last check.
TEST_F(ShellApp, RoundTripsToTheMainLoopFromWorkersAndInline) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                // The hook occupies the main thread, so the function has to run in place: queueing
                // it and waiting would block the thread that must serve the queue.
                auto inline_result = app.run_on_main([] { return 41; });
                CHILD_CHECK(inline_result && *inline_result == 41, "inline");
                // The task outlives the hook's reference parameter, so it holds its own copy of
                // app.
                app.spawn([app]() mutable {
                    auto main_id = app.run_on_main([] { return std::this_thread::get_id(); });
                    CHILD_CHECK(main_id && *main_id != std::this_thread::get_id(), "ran on the worker");
                    // A failed round trip counts as false here, so it fails the check as well.
                    CHILD_CHECK(app.run_on_main([&] { return app.is_main_thread(); }).value_or(false),
                                "not main");
                    // An exception thrown on the main thread must not escape into the loop; it
                    // comes back to the waiting worker as an error whose message is the text of
                    // what().
                    auto failed = app.run_on_main([]() -> int { throw std::runtime_error("boom"); });
                    CHILD_CHECK(!failed && failed.error().message == "boom", "exception not returned");
                    std::vector<int> order;
                    // post_main does not wait, and the posted functions write to a vector on this
                    // worker's stack.
                    for (int i = 0; i < 100; ++i) app.post_main([&order, i] { order.push_back(i); });
                    // The empty round trip is a barrier: it queues behind the 100 posts, so once
                    // it returns they have all run. Without it the loop below could read elements
                    // not yet pushed.
                    app.run_on_main([] {});
                    for (int i = 0; i < 100; ++i) CHILD_CHECK(order[i] == i, "post order at %d", i);
                    // A failing task ends alone; the pool keeps working.
                    app.spawn([] { throw std::runtime_error("task failure"); });
                    // Polled for at most 200 times 10 ms, about two seconds, so a pool that died
                    // with the failing task gives a message instead of a hang.
                    std::atomic<bool> after = false;
                    app.spawn_blocking([&] { after = true; });
                    for (int i = 0; i < 200 && !after; ++i) std::this_thread::sleep_for(10ms);
                    CHILD_CHECK(after, "pool stopped after a failing task");
                    app.exit(7);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(7), "");
}

// A task that waits keeps its worker; tasks that wait for one another must all get one, however
// few cores the machine has.
TEST_F(ShellApp, WaitingTasksDoNotHoldUpLaterOnes) {
    // If the pool had a fixed number of workers, the first tasks would occupy them all, the count
    // would stop short of the total and app.exit would not be reached.
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                // hardware_concurrency may return 0, hence the lower bound of 2. With 8 cores this
                // makes 12 tasks, with 0 reported it makes 6: more than one for each core either
                // way.
                const unsigned tasks = std::max(2u, std::thread::hardware_concurrency()) + 4;
                // Shared, because the tasks go on using the counter after the hook has returned.
                auto started = std::make_shared<std::atomic<unsigned>>(0);
                for (unsigned i = 0; i < tasks; ++i) {
                    app.spawn([app, started, tasks]() mutable {
                        // The atomic increment gives each task a different value, so exactly one
                        // sees the total and asks for the exit; the others spin until then.
                        if (++*started == tasks) return app.exit(9);
                        while (*started < tasks) std::this_thread::sleep_for(5ms);
                    });
                }
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(9), "");
}

// An answer stream and a hanging update check: async tasks each waiting with their worker for
// work on the blocking pool that does not end. A capture, which runs on a thread of its own and
// encodes on the blocking pool, must still get through, and so must a later command.
TEST_F(ShellApp, CaptureRunsWhileAsyncTasksWaitOnHangingBlockingWork) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                // More holders than cores, as above. Each one blocks two threads, its async task
                // and its blocking work: with 8 cores that is 12 holders and 24 waiting threads.
                const unsigned holders = std::max(2u, std::thread::hardware_concurrency()) + 4;
                // One promise releases all holders: each keeps a copy of the shared future, and a
                // single set_value wakes them together.
                auto hang = std::make_shared<std::promise<void>>();
                std::shared_future<void> released = hang->get_future().share();
                auto held = std::make_shared<std::atomic<unsigned>>(0);
                for (unsigned i = 0; i < holders; ++i) {
                    app.spawn([app, released, held] {
                        // A promise cannot be copied; behind a shared pointer it can be captured
                        // by value and lives until the blocking work has set it.
                        auto done = std::make_shared<std::promise<void>>();
                        auto finished = done->get_future();
                        app.spawn_blocking([released, held, done] {
                            // Counted before the wait, so a full count means that the blocking
                            // work of every holder has really started and got a thread.
                            ++*held;
                            released.wait();
                            done->set_value();
                        });
                        // Keeps the async task's worker occupied until its blocking work is
                        // released.
                        finished.wait();
                    });
                }
                // The checks run outside both kinds of pool work, so the holders cannot starve
                // them. The thread is detached because the hook has to return, and it captures
                // everything by value for the same reason.
                std::thread([app, hang, held, holders]() mutable {
                    // Nothing is measured until all holders are in place; otherwise the work below
                    // might merely have found a thread that was still free.
                    CHILD_CHECK(eventually([&] { return *held == holders; }, 10s), "%u of %u holders waiting",
                                held->load(), holders);
                    // Stands in for the capture: a thread outside the pool hands work to the
                    // blocking side and waits for its result, at most 5 seconds.
                    auto encoded = std::make_shared<std::promise<void>>();
                    auto image = encoded->get_future();
                    app.spawn_blocking([encoded] { encoded->set_value(); });
                    CHILD_CHECK(image.wait_for(5s) == std::future_status::ready,
                                "the capture's work did not run");
                    // The same probe for the async side, where the holders' own tasks are still
                    // waiting.
                    auto answered = std::make_shared<std::promise<void>>();
                    auto command = answered->get_future();
                    app.spawn([answered] { answered->set_value(); });
                    CHILD_CHECK(command.wait_for(5s) == std::future_status::ready,
                                "a later command did not run");
                    // Lets the holders finish before the exit is requested.
                    hang->set_value();
                    app.exit(8);
                }).detach();
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(8), "");
}

// The parent checks both halves of the outcome: exit code 101 and the text on standard error.
TEST_F(ShellApp, SetupHookFailureEndsTheProgram) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App&) -> std::expected<void, Error> {
                // The error's own message becomes the tail of the printed line, after the prefix
                // that names the setup hook.
                return std::unexpected(shell::asset_not_found("default window icon"));
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(101),
        "Failed to setup app: error encountered during setup hook: asset not found: default window icon");
}

// A facility that appends " name:event" for each hook it receives to a log shared with the other
// instances, so the one string shows the order across facilities.
struct Recording : shell::Facility {
    explicit Recording(std::string name, std::string* log) : Facility(std::move(name)), log_(log) {}
    std::expected<void, Error> on_build(App&) override { return note("build"); }
    void on_ready(App&) override { note("ready"); }
    void on_window_created(App&, shell::Window& w) override { note("created " + w.label()); }
    // The log is printed here because the process is about to end. Each facility prints what has
    // been gathered so far, so only the print of the last one holds both exit entries, and that is
    // the one the expected text matches.
    void on_exit(App&, int code) override {
        note("exit " + std::to_string(code));
        std::fprintf(stderr, "log:%s\n", log_->c_str());
    }
    // Returns success, so that on_build can pass the result straight on.
    std::expected<void, Error> note(const std::string& what) {
        *log_ += " " + name() + ":" + what;
        return {};
    }
    // Borrowed: the string must outlive the facility, which the test ensures by making it static.
    std::string* log_;
};

// Three facilities are added but two run. The third takes the slot of the one whose name it
// shares; had it been appended instead, the log would begin with second:build.
TEST_F(ShellApp, FacilitiesRunTheirHooksInOrderAndASecondOfTheSameNameReplacesTheFirst) {
    EXPECT_EXIT(
        {
            static std::string log;
            shell::Builder builder;
            builder.add_facility(std::make_unique<Recording>("first", &log));
            builder.add_facility(std::make_unique<Recording>("second", &log));
            builder.add_facility(std::make_unique<Recording>("first", &log));  // replaces, keeps the place
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                // Its place in the expected text shows that both ready hooks come before the setup
                // hook.
                log += " setup";
                shell::WindowOptions o;
                o.label = "w";
                // A window that is not shown still has to reach the created hooks.
                o.visible = false;
                if (auto w = app.create_window(o); !w) return std::unexpected(w.error());
                // Requested while setup is still running; the exit hooks must nevertheless run,
                // with this code.
                app.exit(0);
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0),
        "log: first:build second:build first:ready second:ready setup first:created w second:created w "
        "first:exit 0 second:exit 0");
}

// build returns the refusal as a value instead of ending the process, so this case can run in the
// test process itself.
TEST_F(ShellApp, ReservedFacilityNamesAreRefused) {
    shell::Builder builder;
    struct Named : shell::Facility {
        Named() : Facility("window") {}
    };
    // Adding the facility reports nothing; the name is judged in build.
    builder.add_facility(std::make_unique<Named>());
    auto app = builder.build(test_context());
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().message, "plugin name `window` is reserved");
}

// Three windows cover the outcomes of a close request: "kept" is closable but the listener vetoes
// it, "fixed" is not closable, and "gone" is closed.
TEST_F(ShellApp, WindowsByLabelAndTheirCloseRequests) {
    EXPECT_EXIT(
        {
            static std::vector<std::string> closes;
            shell::Builder builder;
            builder.add_window_event_listener([](App&, const shell::WindowEvent& e) {
                if (e.kind() != shell::WindowEvent::Kind::CloseRequested) return;
                // Recorded before the veto is decided, so all three requests are counted whatever
                // becomes of the window.
                closes.push_back(e.label());
                if (e.label() == "kept") e.prevent_close();
            });
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                shell::WindowOptions o;
                o.label = "kept";
                o.inner_size = {300, 200};
                auto kept = app.create_window(o);
                CHILD_CHECK(kept.has_value(), "create");
                // A label identifies one window, so the second creation with unchanged options
                // must fail.
                auto again = app.create_window(o);
                CHILD_CHECK(!again && again.error().message == "a window with label `kept` already exists",
                            "twice");
                o.label = "fixed";
                o.closable = false;
                CHILD_CHECK(app.create_window(o).has_value(), "fixed");
                o.label = "gone";
                // The same options object is reused, so the false set for "fixed" has to be undone
                // here.
                o.closable = true;
                CHILD_CHECK(app.create_window(o).has_value(), "gone");
                CHILD_CHECK(!app.window("nobody"), "unknown label found");
                auto missing = app.emit_to("nobody", "x://y", nullptr);
                CHILD_CHECK(!missing && missing.error() == "window 'nobody' not found", "emit to nobody");

                CHILD_CHECK(kept->native_handle().value_or(0) != 0, "no X window id");
                CHILD_CHECK(kept->is_visible().value_or(false), "not visible");
                // The fallback is always the value that fails the check: true after hide, false
                // after show. A query that fails therefore cannot pass for the right answer.
                CHILD_CHECK(kept->hide() && !kept->is_visible().value_or(true), "hide");
                CHILD_CHECK(kept->show() && kept->is_visible().value_or(false), "show");
                CHILD_CHECK(kept->set_content_protected(true), "protect");
                CHILD_CHECK(kept->content_protected(), "protection not remembered");

                // The rest waits for the X server and for the loop, so it must not occupy the main
                // thread.
                app.spawn_blocking([app]() mutable {
                    XQuery x;
                    CHILD_CHECK(x, "no display");
                    std::vector<unsigned long> ids;
                    for (const char* label : {"kept", "fixed", "gone"}) {
                        auto id =
                            app.run_on_main([&] { return app.window(label)->native_handle().value_or(0); });
                        ids.push_back(id.value_or(0));
                        // A window has to be mapped before it is sent a request, as it would be
                        // when a user closes it.
                        CHILD_CHECK(eventually([&] { return x.viewable(ids.back()); }), "%s not mapped",
                                    label);
                    }
                    for (std::size_t i = 0; i < ids.size(); ++i) {
                        send_delete(ids[i]);
                        // One request at a time: for index 0 the list must hold more than 0
                        // entries, for index 1 more than 1, so a missing one can be named.
                        CHILD_CHECK(eventually([&] {
                                        return app.run_on_main([] { return closes.size(); }).value_or(0) > i;
                                    }),
                                    "close request %zu not heard", i + 1);
                    }
                    // The listener hears the request before the window is gone, so its removal is
                    // awaited separately. A failed round trip counts as still present.
                    CHILD_CHECK(eventually([&] {
                                    return !app.run_on_main([&] { return app.window("gone").has_value(); })
                                                .value_or(true);
                                }),
                                "the closable window stayed");
                    // All three lookups happen in one trip to the main thread, so they describe
                    // the same moment.
                    auto alive = app.run_on_main([&] {
                        return std::vector<bool>{app.window("kept").has_value(),
                                                 app.window("fixed").has_value(),
                                                 app.window("gone").has_value()};
                    });
                    CHILD_CHECK(alive && (*alive)[0] && (*alive)[1] && !(*alive)[2],
                                "kept %d fixed %d gone %d", (int)(*alive)[0], (int)(*alive)[1],
                                (int)(*alive)[2]);
                    // Exactly three: a request reported twice would show here, since the waits
                    // above only ask for enough entries.
                    auto heard = app.run_on_main([] { return closes; });
                    CHILD_CHECK(heard && heard->size() == 3, "close requests heard: %zu",
                                heard ? heard->size() : 0);
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

// The colours that show at the middle of a window from its mapping until its page has painted.
// GTK's theme paints a light grey until the web view's first frame arrives.
TEST_F(ShellApp, AWindowShowsNoLightBackgroundBeforeItsPageHasPainted) {
    // The window is shown from the main loop while a worker samples the screen, keeping each
    // change of colour. The page counts as painted once pure blue, 0x0000ff, appears.
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                shell::WindowOptions o;
                o.label = "first";
                o.url = "blue.html";
                o.inner_size = {400, 300};
                // Created hidden, so that the id is known before the first moment the window can
                // be seen.
                o.visible = false;
                o.focused = false;
                o.decorations = false;
                CHILD_CHECK(app.create_window(o).has_value(), "create");
                // Posted, so that it runs once the hook has returned.
                app.post_main([app]() mutable {
                    auto first = app.window("first");
                    CHILD_CHECK(first, "no window");
                    const auto xid = first->native_handle().value_or(0);
                    CHILD_CHECK(first->show(), "show");
                    // Sampling on a worker leaves the main loop free to load and paint the page.
                    app.spawn_blocking([app, xid]() mutable {
                        Display* d = XOpenDisplay(nullptr);
                        CHILD_CHECK(d, "no display");
                        const auto end = std::chrono::steady_clock::now() + 10s;
                        std::vector<unsigned long> seen;  // each change of colour
                        std::string shown;
                        // There is no pause between samples, because a colour may show for a very
                        // short time; the deadline ends the loop if blue does not come.
                        while ((seen.empty() || seen.back() != 0x0000ff) &&
                               std::chrono::steady_clock::now() < end) {
                            XWindowAttributes a{};
                            int x = 0, y = 0;
                            ::Window child = 0;
                            // Until the window is mapped there is nothing to sample. After that
                            // its centre, (200, 150) for a size of 400x300, is translated to root
                            // coordinates anew each time, as the window may be moved.
                            if (!XGetWindowAttributes(d, xid, &a) || a.map_state != IsViewable ||
                                !XTranslateCoordinates(d, xid, DefaultRootWindow(d), a.width / 2,
                                                       a.height / 2, &x, &y, &child))
                                continue;
                            // Read from the root window, so the pixel is what the screen shows at
                            // that spot, whichever window drew it.
                            XImage* image =
                                XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
                            CHILD_CHECK(image, "no image");
                            // Keeps the 24 colour bits and drops whatever the server puts above
                            // them.
                            const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
                            XDestroyImage(image);
                            if (!seen.empty() && seen.back() == pixel) continue;
                            seen.push_back(pixel);
                            char text[16];
                            std::snprintf(text, sizeof text, " #%06lx", pixel);
                            shown += text;
                        }
                        XCloseDisplay(d);
                        CHILD_CHECK(!seen.empty() && seen.back() == 0x0000ff, "the page never painted:%s",
                                    shown.c_str());
                        // Light means that all three channels exceed 0xc0: 0xf0f0f0 is light,
                        // while blue is not, its red and green being 0.
                        for (const unsigned long colour : seen) {
                            const bool light = ((colour >> 16) & 0xff) > 0xc0 &&
                                               ((colour >> 8) & 0xff) > 0xc0 && (colour & 0xff) > 0xc0;
                            CHILD_CHECK(!light, "a light colour showed before the page:%s", shown.c_str());
                        }
                        app.exit(0);
                    });
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

// Filled by the tray's callbacks and read by the worker as a copy taken through run_on_main, so
// the string is not read while it changes.
std::string tray_log;

// A hidden window shown and at once activated through the window manager from another X
// connection, as the selection window is.
TEST_F(ShellApp, AHiddenWindowJustShownTakesTheForegroundAtOnce) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                shell::WindowOptions o;
                o.label = "shy";
                o.inner_size = {300, 200};
                o.visible = false;
                o.focused = false;
                o.decorations = false;
                o.always_on_top = true;
                CHILD_CHECK(app.create_window(o).has_value(), "create");
                // show and set_foreground follow each other without a return to the main loop, so
                // the request may come before the window manager has dealt with the mapping.
                app.post_main([app]() mutable {
                    auto ops = platform::make_x11_window_ops();
                    auto shy = app.window("shy");
                    CHILD_CHECK(shy && shy->show(), "show");
                    CHILD_CHECK(ops->set_foreground(shy->native_handle().value_or(0)),
                                "the shown window did not get the foreground");
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ShellApp, TrayIconEmbedsIntoATrayHostAndReportsClicksAndMenuChoices) {
    // The tray host belongs to the test, not to the child that re-runs this body: a host started
    // there would keep the child's report pipe open. The child inherits the variable.
    pid_t trayer = 0;
    // The variable tells the two processes apart: the parent finds it unset, starts the host and
    // sets it; the child finds it set and goes straight to the death test.
    if (!std::getenv("SHELL_TEST_TRAY_HOST")) {
        const char* argv[] = {"trayer",      "--edge", "top",     "--align", "right",
                              "--widthtype", "pixel",  "--width", "100",     nullptr};
        ASSERT_EQ(posix_spawnp(&trayer, "trayer", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        setenv("SHELL_TEST_TRAY_HOST", "1", 1);
        XQuery x;
        ASSERT_TRUE(x) << "no display";
        // The icon needs a host to embed into, so the child is not started before one has
        // appeared.
        ASSERT_TRUE(eventually([&] { return x.tray_host(); }, 10s)) << "the tray host did not start";
    }
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.set_setup_hook([](App& app) -> std::expected<void, Error> {
                shell::TrayIconOptions o;
                o.id = "main";
                o.icon.width = o.icon.height = 16;
                // Four bytes for each of 16 times 16 pixels, 1024 in all.
                o.icon.rgba.assign(16 * 16 * 4, 200);
                o.tooltip = "Varnex";
                // Each entry pairs an id with the text shown; the menu callback receives the id,
                // so choosing "Beenden" logs menu:quit.
                o.menu = {{"open", "Öffnen"}, {"quit", "Beenden"}};
                o.on_menu_event = [](App&, const std::string& id) { tray_log += " menu:" + id; };
                o.on_icon_event = [](App&, const shell::TrayIconEvent& e) {
                    // Other kinds of event, such as those a moving pointer may cause, would make
                    // the exact comparison at the end unreliable.
                    if (e.kind != shell::TrayIconEvent::Kind::Click) return;
                    using B = shell::TrayIconEvent::Button;
                    tray_log +=
                        std::string(e.state == shell::TrayIconEvent::ButtonState::Down ? " down:" : " up:") +
                        (e.button == B::Left    ? "left"
                         : e.button == B::Right ? "right"
                                                : "middle");
                };
                // A copy, since the good options are moved away below. Ten bytes do not match
                // 16x16, and creation has to refuse them.
                auto bad = o;
                bad.icon.rgba.resize(10);
                CHILD_CHECK(!app.create_tray_icon(bad).has_value(), "a short icon was accepted");
                auto tray = app.create_tray_icon(std::move(o));
                CHILD_CHECK(tray.has_value(), "%s", tray ? "" : tray.error().message.c_str());
                app.spawn_blocking([app, tray = *tray]() mutable {
                    bool embedded = false;
                    // Embedding is a conversation with the host that needs the main loop, so it is
                    // polled from here, for up to 50 times 100 ms.
                    for (int i = 0; i < 50 && !embedded; ++i) {
                        std::this_thread::sleep_for(100ms);
                        embedded = app.run_on_main([&] { return tray.is_embedded(); }).value_or(false);
                    }
                    CHILD_CHECK(embedded, "tray icon not embedded");
                    auto where = app.run_on_main([&] { return tray.screen_area(); });
                    // Two layers: the outer one says whether the round trip worked, the inner one
                    // whether the icon has a known area.
                    CHILD_CHECK(where && where->has_value(), "no tray icon area");
                    auto [x, y, w, h] = **where;
                    // Aims at the middle of the icon: an area at x 1800 with width 24 is clicked
                    // at 1812.
                    std::string click = "xdotool mousemove " + std::to_string(x + w / 2) + " " +
                                        std::to_string(y + h / 2) + " click 1";
                    CHILD_CHECK(std::system(click.c_str()) == 0, "xdotool click");
                    // Compares only the end of the log, so each step can wait for its own entries
                    // without repeating the earlier ones.
                    auto heard = [&](const char* tail) {
                        return eventually([&] {
                            return app.run_on_main([] { return tray_log; }).value_or("").ends_with(tail);
                        });
                    };
                    CHILD_CHECK(heard(" down:left up:left"), "left click not heard");
                    // The right button opens the menu; once it is up, the keyboard picks its second item.
                    XQuery server;
                    // Makes sure that the menu seen after the right click was opened by it.
                    CHILD_CHECK(server && !server.popup_menu_shown(), "a menu is up before the right click");
                    // No new move is needed: the pointer still rests on the icon from the left
                    // click.
                    CHILD_CHECK(std::system("xdotool click 3") == 0, "xdotool click 3");
                    CHILD_CHECK(eventually([&] { return server.popup_menu_shown(); }),
                                "the tray menu did not open");
                    // The first Down selects "open", the second "quit", and Return activates it.
                    CHILD_CHECK(std::system("xdotool key Down Down Return") == 0, "xdotool menu");
                    CHILD_CHECK(heard(" menu:quit"), "menu choice not heard");
                    auto seen = app.run_on_main([] { return tray_log; });
                    // The whole log is compared once more, to catch extra or repeated events that
                    // the checks of its end would let through.
                    CHILD_CHECK(seen && *seen == " down:left up:left down:right up:right menu:quit",
                                "tray events: %s", seen ? seen->c_str() : "?");
                    app.exit(0);
                });
                return {};
            });
            run_app(std::move(builder));
        },
        testing::ExitedWithCode(0), "");
    // Only the process that started the host has a pid here. It reaps the host after the signal
    // and clears the variable, so that a repeated run starts a new one.
    if (trayer > 0) {
        kill(trayer, SIGTERM);
        waitpid(trayer, nullptr, 0);
        unsetenv("SHELL_TEST_TRAY_HOST");
    }
}

}  // namespace
