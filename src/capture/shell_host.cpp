/*
 * Answers the capture modules' Host calls with the shell application, its global-shortcut service
 * and the X11 layer. Window work runs on the main thread: calls that need an answer go through
 * run_on_main and wait, while show, hide and release run directly when already there and are
 * otherwise posted. A posted call returns before its work is done, so later failures go to the log
 * or to the caller's handler. Shortcut calls parse the accelerator and then look up the service.
 * Longer work goes to a detached thread or to the blocking pool, and app_host keeps the one
 * instance that serves all this.
 */
#include "src/capture/shell_host.hpp"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/facilities/service_facilities.hpp"
#include "src/capture/capture_state.hpp"
#include "src/capture/selection.hpp"
#include "src/common/log.hpp"

namespace varnex_lib::capture {

// `shortcuts` may be an empty function; the host then still works, and the shortcut calls report
// the service as not available.
ShellHost::ShellHost(shell::App app, ShortcutServiceLookup shortcuts)
    : app_(std::move(app)),
      lookup_(std::move(shortcuts)),
      screen_(platform::make_x11_screen()),
      window_ops_(platform::make_x11_window_ops()) {}

ShellHost::~ShellHost() = default;

CaptureState& ShellHost::capture_state() {
    return app_.state<CaptureState>();
}

selection::SelectionState& ShellHost::selection_state() {
    return app_.state<selection::SelectionState>();
}

// The window is looked up only after a failed send, so a successful one costs no extra trip to the
// main thread.
std::expected<void, std::string> ShellHost::emit_to(std::string_view label, std::string_view event,
                                                    std::string payload_json) {
    auto sent = app_.emit_to_text(label, event, payload_json);
    // A label without a window receives nothing, which is no failure.
    if (!sent && !has_window(label)) return {};
    return sent;
}

bool ShellHost::wait_for_listeners(std::string_view label, std::span<const std::string_view> events,
                                   std::chrono::milliseconds timeout) {
    // Only an explicit No becomes false; every other answer of the shell lets the caller go on.
    return app_.wait_for_listeners(label, events, timeout) != shell::App::Listening::No;
}

// False covers two cases: there is no such window, or the question could not be run on the main
// thread.
bool ShellHost::has_window(std::string_view label) {
    auto found = app_.run_on_main([&] { return app_.window(label).has_value(); });
    return found && *found;
}

std::expected<platform::WindowId, std::string> ShellHost::native_handle(std::string_view label) {
    // Two results are nested here: the outer one tells whether the main thread ran the lambda, the
    // inner one is the lookup's own. Both have to be checked, and both become a plain text.
    auto handle = app_.run_on_main([&]() -> std::expected<platform::WindowId, std::string> {
        auto window = app_.window(label);
        if (!window) return std::unexpected(fmt::format("window '{}' not found", label));
        auto id = window->native_handle();
        if (!id) return std::unexpected(id.error().message);
        return *id;
    });
    if (!handle) return std::unexpected(handle.error().message);
    return *handle;
}

// A label without a window, without a native handle or whose hold fails is skipped, so the result
// can be shorter than `labels` and must not be matched to it by index: three labels with the
// second window missing give two handles. The handle is read before the hold, so a window without
// one is not held. If the main thread cannot run this, the list is empty.
std::vector<platform::WindowId> ShellHost::hold_windows(std::span<const std::string_view> labels) {
    auto held = app_.run_on_main([&] {
        std::vector<platform::WindowId> handles;
        for (const std::string_view label : labels) {
            auto window = app_.window(label);
            if (!window) continue;
            auto handle = window->native_handle();
            if (!handle || !window->hold_shapes()) continue;
            handles.push_back(*handle);
        }
        return handles;
    });
    return held ? std::move(*held) : std::vector<platform::WindowId>{};
}

// Works by label and not by the handles from hold_windows, so it also reaches windows whose hold
// failed; missing windows are skipped.
void ShellHost::release_windows(std::span<const std::string_view> labels) {
    // The labels are copied into strings because a posted release can run after this call has
    // returned, when the caller's views may no longer be valid.
    auto release = [app = app_, labels = std::vector<std::string>(labels.begin(), labels.end())] {
        for (const std::string& label : labels)
            if (auto window = app.window(label)) (void)window->release_shapes();
    };
    if (app_.is_main_thread()) return release();
    if (!app_.post_main(release)) VLOG_ERROR("capture", "could not release the windows after a grab");
}

namespace {

// Shows or hides the window; on the main thread.
std::expected<void, std::string> show_or_hide(const shell::App& app, std::string_view label, bool show) {
    // The label is resolved when the work runs, not when it is posted, so a window closed in
    // between gives this error instead of a stale handle.
    auto window = app.window(label);
    if (!window) return std::unexpected(fmt::format("window '{}' not found", label));
    auto done = show ? window->show() : window->hide();
    if (!done) return std::unexpected(done.error().message);
    return {};
}

}  // namespace

// On the main thread the result is that of the show itself. From another thread, success only
// means that the show was queued, and a later failure is just logged.
std::expected<void, std::string> ShellHost::show_window(std::string_view label) {
    if (app_.is_main_thread()) return show_or_hide(app_, label, true);
    if (!app_.post_main([app = app_, label = std::string(label)] {
            if (auto done = show_or_hide(app, label, true); !done)
                VLOG_ERROR("capture", "could not show the window '{}': {}", label, done.error());
        })) {
        return std::unexpected(std::string("the event loop is not running"));
    }
    return {};
}

std::expected<void, std::string> ShellHost::cover_window(std::string_view label,
                                                         const platform::RgbaImage& picture, double darken) {
    // This waits for the main thread, which is why the picture can be captured by reference
    // without a copy.
    auto covered = app_.run_on_main([&]() -> std::expected<void, std::string> {
        auto window = app_.window(label);
        if (!window) return std::unexpected(fmt::format("window '{}' not found", label));
        if (auto set = window->set_cover_picture(picture, darken); !set)
            return std::unexpected(set.error().message);
        return {};
    });
    if (!covered) return std::unexpected(covered.error().message);
    return *covered;
}

// `failed` runs on the calling thread before the return, or later on the main thread when the hide
// was posted. What it captures must therefore outlive this call.
void ShellHost::hide_window(std::string_view label, std::function<void(const std::string&)> failed) {
    if (app_.is_main_thread()) {
        if (auto done = show_or_hide(app_, label, false); !done) failed(done.error());
        return;
    }
    // The caller has gone on by the time the loop runs the hide: its failure goes to the caller's
    // handler, which logs it as the caller's own.
    if (!app_.post_main([app = app_, label = std::string(label), failed] {
            if (auto done = show_or_hide(app, label, false); !done) failed(done.error());
        })) {
        failed("the event loop is not running");
    }
}

// The service is looked up again on each use and the pointer is not kept. Calling an empty
// std::function would throw, hence the test of `lookup_` first.
std::expected<shell::facilities::GlobalShortcut*, std::string> ShellHost::shortcuts() {
    shell::facilities::GlobalShortcut* service = lookup_ ? lookup_(app_) : nullptr;
    if (!service) return std::unexpected(std::string("the global-shortcut service is not available"));
    return service;
}

// The accelerator is parsed before the service is asked for, so a malformed one is reported as
// such even without a service. The handler gets true for a press and false for any other state.
std::expected<void, std::string> ShellHost::register_shortcut(std::string_view accelerator,
                                                              std::function<void(bool)> handler) {
    auto parsed = shell::facilities::parse_shortcut(accelerator);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto service = shortcuts();
    if (!service) return std::unexpected(std::move(service.error()));
    return (*service)->register_shortcut(
        *parsed, [handler = std::move(handler)](const shell::facilities::Shortcut&,
                                                const shell::facilities::ShortcutEvent& event) {
            handler(event.state == shell::facilities::ShortcutState::Pressed);
        });
}

std::expected<bool, std::string> ShellHost::is_shortcut_registered(std::string_view accelerator) {
    auto parsed = shell::facilities::parse_shortcut(accelerator);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto service = shortcuts();
    if (!service) return std::unexpected(std::move(service.error()));
    return (*service)->is_registered(*parsed);
}

std::expected<void, std::string> ShellHost::unregister_shortcut(std::string_view accelerator) {
    auto parsed = shell::facilities::parse_shortcut(accelerator);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto service = shortcuts();
    if (!service) return std::unexpected(std::move(service.error()));
    return (*service)->unregister_shortcut(*parsed);
}

// The returned error covers only the start of the thread. Once it runs nobody waits for it, so
// exceptions are caught and logged inside; one that escaped would terminate the process. The body
// must own what it uses or refer to things that outlive the thread.
std::expected<void, std::string> ShellHost::spawn_detached(std::function<void()> body) {
    try {
        std::thread([body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& error) {
                VLOG_ERROR("capture", "a capture thread ended abnormally: {}", error.what());
            } catch (...) {
                VLOG_ERROR("capture", "a capture thread ended abnormally");
            }
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

void ShellHost::sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// Blocks the caller until the task has reported back, so the task may write to the caller's locals
// by reference, as selection_image does with its JPEG. An exception in the task becomes the error
// text, for example "task encode_selection_jpeg failed: ..." with the exception's message.
std::expected<void, std::string> ShellHost::run_blocking(std::string_view name, std::function<void()> task) {
    auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto done = promise->get_future();
    app_.spawn_blocking([promise, name = std::string(name), task = std::move(task)]() mutable {
        try {
            task();
            promise->set_value({});
        } catch (const std::exception& error) {
            promise->set_value(std::unexpected(fmt::format("task {} failed: {}", name, error.what())));
        } catch (...) {
            promise->set_value(std::unexpected(fmt::format("task {} failed", name)));
        }
    });
    try {
        return done.get();
    } catch (const std::future_error&) {
        return std::unexpected(fmt::format("task {} was cancelled", name));
    }
}

Host& app_host(const shell::App& app, ShortcutServiceLookup shortcuts) {
    static std::once_flag once;
    static std::unique_ptr<ShellHost> host;
    // Only the first call's arguments count; later calls get the same host, whatever they pass. If
    // the construction throws, the next call tries again.
    std::call_once(once, [&] {
        if (!shortcuts) {
            // A null result is allowed here: ShellHost::shortcuts turns it into an error.
            shortcuts = [](const shell::App& a) -> shell::facilities::GlobalShortcut* {
                auto* facility = a.facility<shell::facilities::GlobalShortcutFacility>();
                return facility ? &facility->service() : nullptr;
            };
        }
        host = std::make_unique<ShellHost>(app, std::move(shortcuts));
    });
    return *host;
}

}  // namespace varnex_lib::capture
