/*
 * Connects the shortcut code to the running application. ShellHost carries out its requests
 * through shell::App, and the command functions turn the results into answers to a call. app_host
 * hands out one shared host, used by the setup step and the commands alike. The global-shortcut
 * service is looked up anew for each request, so a lookup given later takes effect from the next
 * one on.
 */
#include "src/settings/shortcuts_shell.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "shell/facilities/service_facilities.hpp"
#include "shell/facilities/store.hpp"
#include "src/capture/capture.hpp"
#include "src/capture/shell_host.hpp"
#include "src/common/log.hpp"
#include "src/settings/shortcut_probe.hpp"
#include "src/settings/store_file.hpp"

namespace varnex_lib::settings {
namespace {

using shell::json;

class ShellHost final : public Host {
  public:
    ShellHost(shell::App app, ServiceLookup lookup) : app_(std::move(app)), lookup_(std::move(lookup)) {}

    // Locked, because capture threads read the lookup through on_capture_shortcut and may do so
    // while it is being replaced.
    void set_lookup(ServiceLookup lookup) {
        std::lock_guard lock(mutex_);
        lookup_ = std::move(lookup);
    }

    ShortcutFailures& shortcut_failures() override { return app_.state<ShortcutFailures>(); }

    std::expected<std::filesystem::path, std::string> store_path(std::string_view name) override {
        auto* facility = app_.facility<shell::store::StoreFacility>();
        // read_settings turns this text into a ReadError, so it ends up in the failure of every
        // row.
        if (!facility || !facility->stores())
            return std::unexpected(std::string("the store facility is not set up"));
        return facility->stores()->resolve(name);
    }

    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                       ShortcutHandler handler) override {
        auto s = service();
        if (!s) return std::unexpected(s.error());
        return (*s)->register_shortcut(shortcut, std::move(handler));
    }
    std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override {
        auto s = service();
        if (!s) return std::unexpected(s.error());
        return (*s)->unregister_shortcut(shortcut);
    }
    // A bool cannot carry the lookup error, so a missing service answers false. shortcut_probe
    // then goes on to the trial registration, which fails with the service's error text, and the
    // outcome is Taken with that text as its message.
    bool is_shortcut_registered(const Shortcut& shortcut) override {
        auto s = service();
        return s && (*s)->is_registered(shortcut);
    }

    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             std::string payload_json) override {
        return app_.emit_to_text(label, event, payload_json);
    }

    void on_capture_shortcut(capture::CaptureMode mode) override {
        capture::on_capture_shortcut(capture::app_host(app_, lookup()), mode);
    }

  private:
    // Returns a copy, so the lock is not held while the lookup itself runs.
    ServiceLookup lookup() {
        std::lock_guard lock(mutex_);
        return lookup_;
    }
    std::expected<shell::facilities::GlobalShortcut*, std::string> service() {
        auto find = lookup();
        // Calling an empty std::function would throw, so it is treated like a service that was not
        // found.
        auto* found = find ? find(app_) : nullptr;
        if (!found) return std::unexpected(std::string("the global-shortcut service is not available"));
        return found;
    }

    shell::App app_;
    std::mutex mutex_;
    ServiceLookup lookup_;
};

}  // namespace

ServiceLookup application_service() {
    return [](const shell::App& app) { return &shell::facilities::global_shortcut(app); };
}

Host& app_host(const shell::App& app, ServiceLookup lookup) {
    static std::once_flag once;
    static std::unique_ptr<ShellHost> host;
    // Runs once, so the app of a later call is ignored. The lookup is copied here and not moved,
    // because it is used again below.
    std::call_once(once,
                   [&] { host = std::make_unique<ShellHost>(app, lookup ? lookup : application_service()); });
    // A command may come before the setup hook; the hook's call brings the service.
    if (lookup) host->set_lookup(std::move(lookup));
    return *host;
}

// Storing the list, even an empty one, is what wakes the callers of wait_shortcut_failures. Unlike
// shortcuts_apply, this releases nothing first.
void register_at_start(shell::App& app, ServiceLookup lookup) {
    Host& host = app_host(app, std::move(lookup));
    set_shortcut_failures(host.shortcut_failures(), register_settings_shortcuts(host));
}

void shortcut_probe_command(shell::Invoke& call, const std::string& accelerator) {
    auto outcome = shortcut_probe(app_host(call.app()), accelerator);
    // Only a trial registration that could not be released rejects the call. An invalid or taken
    // accelerator is a normal answer with its own status.
    if (!outcome) return call.reject(json(outcome.error()));
    call.resolve_text(probe_outcome_json(*outcome));
}

void shortcuts_apply_command(shell::Invoke& call) {
    // Failed shortcuts are part of the resolved list and do not reject the call.
    call.resolve_text(shortcut_failures_to_json(shortcuts_apply(app_host(call.app()))));
}

void shortcut_failures_command(shell::Invoke& call) {
    ShortcutFailures* state = call.app().try_state<ShortcutFailures>();
    if (!state) {
        return call.reject(
            json(fmt::format("state() called before manage() for {}", shell::type_name<ShortcutFailures>())));
    }
    // The wait blocks a thread of the blocking pool for up to ten seconds, never the event loop
    // or an async worker. A task that dies without answering is rejected by its responder.
    call.app().spawn_blocking([state, call = std::move(call)]() mutable {
        // The call was moved into this task, so an exception has to be answered from here.
        try {
            auto list = wait_shortcut_failures(*state);
            if (!list) return call.reject(json(list.error()));
            call.resolve_text(shortcut_failures_to_json(*list));
        } catch (const std::exception& e) {
            call.reject(json(fmt::format("task failed: {}", e.what())));
        }
    });
}

void existing_store_file_command(shell::Invoke& call, const std::string& name) {
    Host& host = app_host(call.app());
    auto answer = existing_store_file(name, [&](std::string_view n) { return host.store_path(n); });
    if (!answer) return call.reject(json(answer.error()));
    // The page gets the path as a string, or null when there is no such file. A name that is not a
    // plain file name was already rejected above.
    call.resolve(answer->has_value() ? json(**answer) : json(nullptr));
}

}  // namespace varnex_lib::settings
