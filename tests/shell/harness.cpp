/*
 * Runs the shell with test pages in its windows, answers the commands those pages call and turns
 * what they report into PASS and FAIL lines and an exit code. `run` sets the mode, installs
 * `handle` as the command handler and enters the main loop; outside the real-pages mode it also
 * swaps in the test assets and opens three hidden windows. From there the pages drive the test:
 * they fetch `config`, wait for each other, send results, and `main_done` starts the closing
 * checks that end the process. Handler, worker threads and listener thread share one global
 * `harness`, whose mutex guards the sets, counters and parked responders.
 */
#include "tests/shell/harness.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "manifest/asset_table.hpp"
#include "manifest/context.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/json_reader.hpp"

namespace varnex::manifest::shell_test {
// `run` puts these pages and their script hashes in place of the program's own asset table, except
// in the real-pages mode.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();
}  // namespace varnex::manifest::shell_test

namespace shell_harness {

namespace {

using shell::json;
using namespace std::chrono_literals;

// Facility commands that every page calls; the table of grants says what each window may do.
const std::vector<std::string> kMatrix = {
    "event:listen",
    "event:unlisten",
    "event:emit",
    "event:emit_to",
    "app:name",
    "app:version",
    "window:show",
    "window:hide",
    "window:set_ignore_cursor_events",
    "window:set_focusable",
    "window:set_content_protected",
    "window:cursor_position",
    "window:monitor_from_point",
    "window:scale_factor",
    "window:inner_size",
    "window:set_position",
    "window:set_size",
    "window:close",
    "store:load",
    "store:get",
    "store:set",
    "store:save",
    "updater:check",
    "process:restart",
    "process:exit",
    "global_shortcut:register",
    "log:log",
    "webview:create_webview_window",
    "no_such_facility:thing",
};

// The labels that must have sent `page_ready` before `await_pages` is answered. The sets are
// compared for equality, so a `page_ready` from a window not listed here would keep them from ever
// matching.
const std::set<std::string> kPages = {"overlay", "selection", "probe"};

struct Harness {
    Mode mode = Mode::Test;
    std::mutex mutex;
    int failures = 0;
    int passes = 0;
    std::set<std::string> matrix_done;
    std::set<std::string> ready;
    // Calls to `await_pages` that came too early. They stay unanswered here until the last page of
    // `kPages` is ready.
    std::vector<shell::Responder> waiting_for_pages;
    std::vector<std::string> saw_ping;
    int listener = -1;
    int port = 0;
    // Atomic because the listener thread counts without taking the mutex.
    std::atomic<int> connections = 0;

    // Takes the mutex itself, and `std::mutex` is not recursive: a caller that already holds it
    // would deadlock. That is why the callers below close their locked scope first.
    void result(const std::string& name, bool ok, const std::string& detail) {
        std::lock_guard lock(mutex);
        (ok ? passes : failures)++;
        std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
                    detail.c_str());
        // Flushed line by line, so that results already reached stay readable when stdout is a
        // pipe and the process ends abruptly.
        std::fflush(stdout);
    }
};

Harness harness;

// Opens a loopback port on which nothing should ever arrive. The pages learn its number from
// `config`, and the closing checks require the connection count still to be zero.
void open_listener() {
    // Non-blocking, so that `accept` cannot hang when a client has gone again between `poll` and
    // `accept`.
    harness.listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; `getsockname` below reads back which it was.
    address.sin_port = 0;
    bind(harness.listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(harness.listener, 16);
    socklen_t length = sizeof address;
    getsockname(harness.listener, reinterpret_cast<sockaddr*>(&address), &length);
    harness.port = ntohs(address.sin_port);
    std::thread([] {
        for (;;) {
            pollfd p{harness.listener, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                int client = accept(harness.listener, nullptr, nullptr);
                if (client >= 0) {
                    harness.connections++;
                    // Only the fact of a connection counts, so nothing is read from it.
                    close(client);
                }
            }
        }
    }).detach();
}

// What each window may call of kMatrix, written out from the program's grants rather than read
// from the table under test. Every other command of kMatrix is refused; a window not listed here
// ("probe") holds no grant at all.
const std::map<std::string, std::set<std::string>> kGranted = {
    {"main",
     {"event:listen", "event:unlisten", "event:emit", "event:emit_to", "app:name", "app:version",
      "window:cursor_position", "window:monitor_from_point", "window:scale_factor", "window:inner_size",
      "store:load", "store:get", "store:set", "store:save", "updater:check", "process:restart"}},
    {"overlay",
     {"event:listen", "event:unlisten", "event:emit", "event:emit_to", "window:show", "window:hide",
      "window:set_ignore_cursor_events", "window:set_focusable", "window:set_content_protected",
      "window:cursor_position", "window:monitor_from_point", "store:load", "store:get"}},
    {"selection", {"event:listen", "event:unlisten", "event:emit", "event:emit_to"}},
};

// Compares what a page saw for each command with `kGranted`. `results` holds one object per
// command with `command`, `outcome` and `text`; a missing key throws.
void check_matrix(const shell::Invoke& call, const json& results) {
    const std::string& label = call.window_label();
    auto granted = kGranted.find(label);
    std::string problems;
    std::set<std::string> seen;
    for (const auto& r : results) {
        std::string command = r.at("command");
        seen.insert(command);
        // Only the exact ACL text counts as a refusal. A granted command that fails for a reason
        // of its own, say `store:get` from the overlay with another error text, has passed the
        // permission check and counts as let through.
        bool refused = r.at("outcome") == "rejected" &&
                       r.at("text") == fmt::format("Command {} not allowed by ACL", command);
        bool allowed = granted != kGranted.end() && granted->second.contains(command);
        std::printf("  matrix %-10s %-34s %-8s %s\n", label.c_str(), command.c_str(),
                    allowed ? "granted" : "refused", r.at("text").get<std::string>().c_str());
        // Equal values are the mismatch: both true means a granted command was refused, both false
        // means a command without a grant got through.
        if (allowed == refused) problems += fmt::format(" {} ({})", command, r.at("text").get<std::string>());
    }
    {
        // Records that the window ran the matrix, not that it passed; the closing checks look for
        // all four labels. The scope ends before `result`, which locks the same mutex.
        std::lock_guard lock(harness.mutex);
        harness.matrix_done.insert(label);
    }
    // Catches a page that skipped commands or tried others; without this an empty result list
    // would pass.
    if (seen != std::set<std::string>(kMatrix.begin(), kMatrix.end()))
        problems += fmt::format(" {} of {} commands tried", seen.size(), kMatrix.size());
    harness.result(fmt::format("permission matrix of {}", label), problems.empty(), problems);
}

// The window manager's close: _NET_CLOSE_WINDOW to the root, and WM_DELETE_WINDOW as the window
// manager would send it.
void request_close(unsigned long xid) {
    // A connection of its own, as this runs on a worker thread. Without a display nothing is sent.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    Window root = DefaultRootWindow(display);
    XEvent net{};
    net.xclient.type = ClientMessage;
    net.xclient.window = xid;
    net.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    // Format 32 makes the receiver read the data as the longs in `data.l`.
    net.xclient.format = 32;
    net.xclient.data.l[0] = CurrentTime;
    // Source indication 2 marks the request as a direct user action, as a pager or taskbar would
    // send it.
    net.xclient.data.l[1] = 2;
    // Window managers select these two masks on the root window, which is how the message reaches
    // them.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &net);
    XEvent del{};
    del.xclient.type = ClientMessage;
    del.xclient.window = xid;
    del.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    del.xclient.format = 32;
    del.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    del.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, xid, False, NoEventMask, &del);
    // Waits until the server has processed both requests before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
}

// Works through the closing checks on a blocking thread, because it sleeps between steps;
// everything that touches a window goes through `run_on_main`. It ends the program with 0 when
// nothing failed and with 1 otherwise.
void close_requests_then_exit(shell::App app) {
    app.spawn_blocking([app]() mutable {
        std::map<std::string, unsigned long> ids;
        app.run_on_main([&] {
            for (const char* label : {"overlay", "selection", "probe"}) {
                auto window = app.window(label);
                if (!window) continue;
                // The windows were created hidden, and the check further down takes visibility as
                // the sign of life, so they have to be shown first.
                if (auto shown = window->show(); !shown)
                    std::fprintf(stderr, "%s not shown: %s\n", label, shown.error().message.c_str());
                if (auto xid = window->native_handle()) ids[label] = *xid;
            }
        });
        // Leaves the windows time to appear before the close requests go out, and the later pause
        // leaves time for those to take effect.
        std::this_thread::sleep_for(700ms);
        for (auto& [label, xid] : ids) request_close(xid);
        std::this_thread::sleep_for(1500ms);
        auto state = app.run_on_main([&] {
            std::map<std::string, bool> alive;
            for (const char* label : {"overlay", "selection", "probe"}) {
                auto window = app.window(label);
                // A window that no longer exists and one whose visibility cannot be read both
                // count as gone. For the probe that is the wanted outcome, for the other two a
                // failure.
                alive[label] = window && window->is_visible().value_or(false);
            }
            return alive;
        });
        if (!state) {
            harness.result("close requests", false, state.error().message);
        } else {
            harness.result("not-closable overlay survives a close request", (*state)["overlay"], "");
            harness.result("not-closable selection survives a close request", (*state)["selection"], "");
            harness.result("closable probe window closes on a close request", !(*state)["probe"], "");
        }
        // Copied under the lock and compared outside it, since `result` locks again.
        std::set<std::string> matrices;
        {
            std::lock_guard lock(harness.mutex);
            matrices = harness.matrix_done;
        }
        harness.result("every window ran the permission matrix",
                       matrices == std::set<std::string>{"main", "overlay", "selection", "probe"},
                       fmt::format("{} windows", matrices.size()));
        harness.result("no connection reached the loopback listener", harness.connections == 0,
                       fmt::format("{} connections", harness.connections.load()));
        std::printf("%d passed, %d failed\n", harness.passes, harness.failures);
        std::fflush(stdout);
        app.exit(harness.failures == 0 ? 0 : 1);
    });
}

// Returns true once it has taken charge of a command, even if it answers with a rejection or only
// later from another thread. False means the name is unknown and the call has not been answered.
bool handle(shell::Invoke&& call) {
    const std::string& name = call.command();
    if (harness.mode == Mode::RealPages) {
        std::printf("page command %s from %s\n", name.c_str(), call.window_label().c_str());
        std::fflush(stdout);
    }
    shell::App& app = call.app();
    if (name == "config") {
        // The pages take their numbers from here. If one passes the flood values back to `flood`,
        // 4 threads of 2500 messages make 10,000.
        call.resolve({{"scenario", harness.mode == Mode::Bench ? "bench" : "test"},
                      {"port", harness.port},
                      {"matrix", kMatrix},
                      {"floodThreads", 4},
                      {"floodPerThread", 2500},
                      {"bodyLimit", shell::kIpcBodyLimit},
                      {"depthLimit", shell::kJsonDepthLimit}});
    } else if (name == "echo") {
        call.resolve(*call.json_payload());
    } else if (name == "bytes") {
        // 512 bytes: 0 to 255 rising, then 255 to 0 falling. Every byte value occurs twice,
        // including zero and bytes that are not valid UTF-8, so a detour through text would show.
        shell::Bytes bytes;
        for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
        for (int i = 255; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(i));
        call.resolve_bytes(std::move(bytes));
    } else if (name == "reject_me") {
        call.reject({{"kind", "keychain"}, {"message", "nein"}});
    } else if (name == "drop_me") {
        // The call moves into a task that does nothing, so it is destroyed with the task without
        // ever having been answered.
        app.spawn([dropped = std::move(call)]() {});
    } else if (name == "flood") {
        auto channel = shell::channel_arg(call, "onEvent");
        auto threads = shell::arg<std::uint32_t>(call, "threads");
        auto per = shell::arg<std::uint32_t>(call, "perThread");
        // Everything is checked before the call moves into the task, while it can still be
        // rejected here. If several arguments are bad, the first in the order channel, threads,
        // perThread is reported.
        if (!channel || !threads || !per) {
            call.reject(!channel ? channel.error() : !threads ? threads.error() : per.error());
            return true;
        }
        app.spawn([call = std::move(call), channel = *channel, threads = *threads, per = *per]() mutable {
            std::vector<std::thread> senders;
            for (std::uint32_t t = 0; t < threads; ++t)
                senders.emplace_back([&, t] {
                    // `t` is captured by value because the loop goes on changing it. Each thread
                    // numbers its own messages from 0, so the receiver can check order within a
                    // thread, while messages of different threads may interleave freely.
                    for (std::uint32_t n = 0; n < per; ++n) channel->send({{"thread", t}, {"n", n}});
                });
            // Joining first means every send has been made before the answer, and keeps `channel`
            // and `per`, which the threads use by reference, alive until they are done.
            for (auto& s : senders) s.join();
            call.resolve(nullptr);
        });
    } else if (name == "burst") {
        // One message, and once the page has had time to take it (and to busy itself with it), a
        // hundred more, a millisecond apart, each on its own pass of the main loop.
        auto channel = shell::channel_arg(call, "onEvent");
        if (!channel) {
            call.reject(channel.error());
            return true;
        }
        app.spawn([call = std::move(call), channel = *channel]() mutable {
            channel->send({{"n", 0}});
            std::this_thread::sleep_for(100ms);
            for (int n = 1; n <= 100; ++n) {
                channel->send({{"n", n}});
                std::this_thread::sleep_for(1ms);
            }
            // Answered after 101 messages, numbered 0 to 100.
            call.resolve(nullptr);
        });
    } else if (name == "ordered") {
        auto channel = shell::channel_arg(call, "onEvent");
        if (!channel) {
            call.reject(channel.error());
            return true;
        }
        // `ordered_json` keeps the keys as inserted: type, requestId, model. Plain `json` would
        // sort them to model, requestId, type.
        nlohmann::ordered_json message;
        message["type"] = "started";
        message["requestId"] = 1;
        message["model"] = "m";
        (*channel)->send_ordered(message);
        // Written text goes out as it stands, after the message before it: a text that would end a
        // script or a string if spliced into source, and a byte that is not UTF-8.
        (*channel)->send_text(R"({"type":"delta","delta":"</script>\"'`${1}\u2028\ufffd)"
                              "\xff"
                              R"("})");
        (*channel)->send_text(R"({"type":"done","n":3})");
        call.resolve(nullptr);
    } else if (name == "ask") {
        // Like the program's asks: an argument before the channel, so that a call refused for it
        // never reads its channel.
        auto question = shell::arg<std::string>(call, "question");
        if (!question) {
            call.reject(question.error());
            return true;
        }
        auto channel = shell::channel_arg(call, "onEvent");
        if (!channel) {
            call.reject(channel.error());
            return true;
        }
        (*channel)->send({{"type", "done"}, {"text", *question}});
        call.resolve(nullptr);
    } else if (name == "report") {
        const json& p = *call.json_payload();
        // A report without `ok` counts as a failure.
        harness.result(fmt::format("[{}] {}", call.window_label(), p.value("name", "?")),
                       p.value("ok", false), p.value("detail", ""));
        call.resolve(nullptr);
    } else if (name == "matrix_result") {
        check_matrix(call, call.json_payload()->at("results"));
        call.resolve(nullptr);
    } else if (name == "page_ready") {
        // The parked responders are swapped out under the lock and answered after it is released,
        // so that no answer is given while the mutex is held. A repeated `page_ready` finds the
        // list empty and releases nothing.
        std::vector<shell::Responder> release;
        {
            std::lock_guard lock(harness.mutex);
            harness.ready.insert(call.window_label());
            if (harness.ready == kPages) release.swap(harness.waiting_for_pages);
        }
        for (auto& r : release) r.resolve(nullptr);
        call.resolve(nullptr);
    } else if (name == "await_pages") {
        // Check and parking happen under one lock. Otherwise the last `page_ready` could come
        // between them and the parked call would wait for good.
        std::lock_guard lock(harness.mutex);
        if (harness.ready == kPages)
            call.resolve(nullptr);
        else
            harness.waiting_for_pages.push_back(std::move(call.responder()));
    } else if (name == "saw_event") {
        std::lock_guard lock(harness.mutex);
        harness.saw_ping.push_back(call.window_label());
        call.resolve(nullptr);
    } else if (name == "trigger_overlay_event") {
        // Sent to the overlay alone. Windows that receive it call `saw_event`, so a label other
        // than the overlay in the list below means the event went astray.
        auto sent = app.emit_to("overlay", "test://ping", {{"n", 1}});
        if (!sent) {
            call.reject(sent.error());
            return true;
        }
        app.spawn_blocking([call = std::move(call)]() mutable {
            // An event that wrongly reached another window can only be noticed by waiting; the
            // pause sits on a worker thread so that `saw_event` calls can still be handled
            // meanwhile.
            std::this_thread::sleep_for(1500ms);
            std::lock_guard lock(harness.mutex);
            call.resolve(harness.saw_ping);
        });
    } else if (name == "main_done") {
        // The page gets its answer before the checks start, since they end in the program's exit.
        call.resolve(nullptr);
        close_requests_then_exit(app);
    } else if (name == "bench_result") {
        const json& p = *call.json_payload();
        std::printf(
            "command round trip (page -> core -> page), %d calls: median %.3f ms, p99 %.3f ms, mean %.3f "
            "ms\n",
            p.value("rounds", 0), p.value("medianMs", 0.0), p.value("p99Ms", 0.0), p.value("meanMs", 0.0));
        double ms = p.value("channelMs", 0.0);
        // The time is in milliseconds, hence the division: 10,000 messages in 500 ms give 20,000
        // messages/s.
        std::printf("channel throughput, %d messages: %.1f ms, %.0f messages/s%s\n", p.value("messages", 0),
                    ms, p.value("messages", 0) / (ms / 1000.0),
                    p["problem"].is_null() ? "" : (" (" + p["problem"].dump() + ")").c_str());
        std::fflush(stdout);
        call.resolve(nullptr);
        app.exit(0);
    } else {
        return false;
    }
    return true;
}

// Options shared by the three test windows, which differ in label, page and whether they may be
// closed. They start invisible and are shown only for the closing checks.
shell::WindowOptions hidden_window(std::string label, std::string url, bool closable) {
    shell::WindowOptions o;
    o.label = std::move(label);
    o.url = std::move(url);
    // Reads `o.label`, because the parameter `label` has been moved from by now.
    o.title = "shell test " + o.label;
    o.inner_size = {420, 480};
    o.resizable = o.minimizable = o.maximizable = false;
    o.closable = closable;
    o.visible = false;
    o.decorations = false;
    o.always_on_top = true;
    o.focused = false;
    o.skip_taskbar = true;
    o.shadow = false;
    o.content_protected = true;
    return o;
}

}  // namespace

// Never returns, so `app->run()` at the end has to finish the process itself. `seconds_to_live` is
// the running time with real pages and the time limit in the other modes.
[[noreturn]] void run(Mode mode, int seconds_to_live) {
    harness.mode = mode;
    auto context = varnex::manifest::build_app_context();
    if (mode != Mode::RealPages) {
        context.assets = std::make_unique<varnex::manifest::EmbeddedAssetTable>(
            varnex::manifest::shell_test::embedded_assets(),
            varnex::manifest::shell_test::embedded_script_hashes());
        // Must come before the pages load, or `config` would hand them port 0.
        open_listener();
    }
    shell::Builder builder;
    builder.set_command_handler(handle);
    // A window that cannot be created makes the hook return its error and skips the steps after
    // it, including the time limit.
    builder.set_setup_hook([mode, seconds_to_live](shell::App& app) -> std::expected<void, shell::Error> {
        if (mode == Mode::RealPages) {
            // With real pages there is nothing to judge: the program runs for the given time,
            // prints where the main window stands and exits with 0.
            app.spawn_blocking([app, seconds_to_live]() mutable {
                std::this_thread::sleep_for(std::chrono::seconds(seconds_to_live));
                app.run_on_main([&] {
                    auto main = app.window("main");
                    if (!main) return;
                    auto p = main->outer_position();
                    auto s = main->outer_size();
                    if (p && s)
                        std::printf("main window at %d,%d size %ux%u\n", p->x, p->y, s->width, s->height);
                    std::fflush(stdout);
                });
                app.exit(0);
            });
            return {};
        }
        auto overlay = hidden_window("overlay", "overlay.html", false);
        overlay.transparent = true;
        overlay.focusable = false;
        if (auto w = app.create_window(overlay); !w) return std::unexpected(w.error());
        auto selection = hidden_window("selection", "selection.html", false);
        if (auto w = app.create_window(selection); !w) return std::unexpected(w.error());
        auto probe = hidden_window("probe", "probe.html", true);
        if (auto w = app.create_window(probe); !w) return std::unexpected(w.error());
        // A harness that hangs is a failure too.
        app.spawn_blocking([app, seconds_to_live]() mutable {
            // Normally the closing checks or the benchmark exit long before this wakes. Exit code
            // 2 tells a timeout from failed checks, which give 1.
            std::this_thread::sleep_for(std::chrono::seconds(seconds_to_live));
            std::printf("FAIL timed out after %d s\n", seconds_to_live);
            std::fflush(stdout);
            app.exit(2);
        });
        return {};
    });
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "shell could not be built: %s\n", app.error().message.c_str());
        std::exit(101);
    }
    app->run();
}

}  // namespace shell_harness
