/*
 * Turns the settings file into registered global shortcuts and acts on their presses. Each row
 * gets an accelerator or an error text from read_shortcut_settings; register_shortcut validates it
 * and binds on_shortcut as its handler. A press starts a capture thread or sends an event to a
 * window. ShortcutFailures keeps the failure list, which other threads can wait for, and the held
 * shortcuts, which shortcuts_apply tries to release before it registers anew.
 */
#include "src/settings/shortcuts.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/file.hpp"
#include "shell/json_reader.hpp"
#include "src/common/log.hpp"
#include "src/common/text.hpp"
#include "src/common/trace.hpp"
#include "src/settings/store_file.hpp"

namespace varnex_lib::settings {
namespace {

using nlohmann::json;

constexpr unsigned char kDefaultsBytes[] = {
#include "defaults_json.inc"
};

// The settings outcome before it is split into rows.
struct Missing {};
struct ReadError {
    std::string text;
};
using SettingsOutcome = std::variant<Missing, ReadError, json>;

// Missing means that the defaults apply; it covers a read without content as well as a document
// without settings.shortcuts. A ReadError gives every row an error instead. The shortcuts value is
// returned whatever its type, and the caller checks it row by row.
SettingsOutcome read_settings(const std::expected<std::filesystem::path, std::string>& path) {
    if (!path) return ReadError{path.error()};
    const std::string shown = lossy_utf8(path->native());
    auto text = shell::read_settings_bytes(*path);
    if (!text) return ReadError{fmt::format("{}: {}", shown, std::strerror(text.error().error))};
    if (!text->has_value()) return Missing{};
    const std::string& bytes = (*text)->bytes;
    // The lossy copy differs from the input as soon as one byte had to be replaced.
    if (lossy_utf8(bytes) != bytes) {
        return ReadError{fmt::format("{}: stream did not contain valid UTF-8", shown)};
    }
    // A byte order mark is not JSON; the parser would skip it silently.
    if ((*text)->byte_order_mark) {
        return ReadError{
            fmt::format("{}: expected value, found a byte order mark at line 1 column 1", shown)};
    }
    auto read = shell::read_json(bytes);
    if (!read) return ReadError{fmt::format("{}: {}", shown, read.error())};
    const json top = std::move(*read);
    if (!top.is_object()) return Missing{};
    auto settings = top.find("settings");
    if (settings == top.end() || !settings->is_object()) return Missing{};
    auto shortcuts = settings->find("shortcuts");
    if (shortcuts == settings->end()) return Missing{};
    // Copied out, because top ends with this call.
    return *shortcuts;
}

// The default text of each row. The document is part of the program, so a broken one is a fault
// of the build, not of the user.
std::array<std::string, 4> default_accelerators() {
    json defaults;
    try {
        defaults = json::parse(defaults_json());
    } catch (const std::exception&) {
        throw std::logic_error("defaults.json is valid JSON");
    }
    std::array<std::string, 4> out;
    const json* shortcuts = nullptr;
    if (defaults.is_object() && defaults.contains("shortcuts") && defaults["shortcuts"].is_object())
        shortcuts = &defaults["shortcuts"];
    for (std::size_t i = 0; i < SHORTCUT_ACTIONS.size(); ++i) {
        const std::string key(SHORTCUT_ACTIONS[i].key);
        if (!shortcuts || !shortcuts->contains(key) || !(*shortcuts)[key].is_string())
            throw std::logic_error("defaults.json names every shortcut");
        out[i] = (*shortcuts)[key].get<std::string>();
    }
    return out;
}

ShortcutFailure logged(ShortcutFailure failure) {
    VLOG_ERROR(LOG_MODULE, "shortcut {} not registered: {}", failure.accelerator, failure.message);
    return failure;
}

}  // namespace

std::string_view defaults_json() {
    // No terminator is added to the bytes, so the length comes from sizeof and the view must not
    // be used as a C string.
    return {reinterpret_cast<const char*>(kDefaultsBytes), sizeof kDefaultsBytes};
}

// With {"settings":{"shortcuts":{"region":" F9 ","interact":5}}} the row region gets "F9",
// interact gets the error "interact ist kein Text: 5", and fullscreen and toggleOverlay get their
// defaults. Whether a text is a valid accelerator is checked later, in register_shortcut.
std::array<ShortcutSetting, 4> read_shortcut_settings(
    const std::expected<std::filesystem::path, std::string>& path) {
    const SettingsOutcome outcome = read_settings(path);
    const auto defaults = default_accelerators();
    std::array<ShortcutSetting, 4> settings;
    for (std::size_t i = 0; i < SHORTCUT_ACTIONS.size(); ++i) {
        const ShortcutRow& row = SHORTCUT_ACTIONS[i];
        // The table has static storage, so this pointer stays valid in the handler that copies it
        // later.
        settings[i].row = &row;
        // An unreadable file does not fall back to the defaults: all four rows carry the same
        // error, and none gets registered.
        if (const auto* error = std::get_if<ReadError>(&outcome)) {
            settings[i].accelerator =
                std::unexpected(fmt::format("Einstellungen nicht lesbar: {}", error->text));
        } else if (std::holds_alternative<Missing>(outcome)) {
            settings[i].accelerator = defaults[i];
        } else {
            const json& value = std::get<json>(outcome);
            const std::string key(row.key);
            // Null counts as a wrong type here: "shortcuts": null gives four errors, whereas
            // "settings": null was Missing and gives the defaults.
            if (!value.is_object()) {
                settings[i].accelerator =
                    std::unexpected(fmt::format("settings.shortcuts ist kein Objekt: {}", value.dump()));
            } else if (!value.contains(key)) {
                settings[i].accelerator = defaults[i];
            } else if (const json& entry = value[key]; entry.is_string()) {
                settings[i].accelerator = std::string(trim_unicode(entry.get_ref<const std::string&>()));
            } else {
                settings[i].accelerator =
                    std::unexpected(fmt::format("{} ist kein Text: {}", key, entry.dump()));
            }
        }
    }
    return settings;
}

std::expected<Shortcut, std::string> parse_accelerator(std::string_view text) {
    return shell::facilities::parse_shortcut(trim_unicode(text));
}

std::expected<Shortcut, std::string> validate_accelerator(std::string_view text) {
    auto shortcut = parse_accelerator(text);
    if (!shortcut) return shortcut;
    // The region selection takes Escape for itself while it is shown.
    auto escape = parse_accelerator("Escape");
    // Compares the parsed shortcuts and not the texts, so " Escape " is rejected as well.
    if (escape && *escape == *shortcut) return std::unexpected(std::string(ESC_RESERVED));
    return shortcut;
}

// Returns the failure, or nothing on success. A row without an accelerator is reported under its
// key, such as "region", the others under the text as it was read.
std::optional<ShortcutFailure> register_shortcut(const ShortcutSetting& setting, Host& host,
                                                 std::vector<Shortcut>& registered) {
    if (!setting.accelerator) return logged({std::string(setting.row->key), setting.accelerator.error()});
    const std::string& accelerator = *setting.accelerator;
    auto shortcut = validate_accelerator(accelerator);
    if (!shortcut) return logged({accelerator, shortcut.error()});
    const ShortcutRow* row = setting.row;
    Host* bound_host = &host;
    // Row pointer, text and host pointer are captured by value, because the setting is gone once
    // registration ends while the handler lives on. The host itself must outlive the registration.
    auto handler = [row, accelerator, bound_host](const Shortcut&, const ShortcutEvent& event) {
        on_shortcut(row->action, accelerator, *bound_host, event);
    };
    if (auto done = host.register_shortcut(*shortcut, handler); !done)
        return logged({accelerator, done.error()});
    // Recorded only after the host accepted it, so the list holds nothing that cannot be released
    // later.
    registered.push_back(*shortcut);
    return std::nullopt;
}

// A failed row does not stop the ones after it. The previous list of held shortcuts is dropped at
// the end, so a caller that still needs it must take it first.
FailureList register_settings_shortcuts(Host& host) {
    const auto settings = read_shortcut_settings(host.store_path("settings.json"));
    std::vector<Shortcut> registered;
    FailureList failures;
    for (const auto& setting : settings) {
        if (auto failure = register_shortcut(setting, host, registered))
            failures.push_back(std::move(*failure));
    }
    host.shortcut_failures().replace_registered(std::move(registered));
    return failures;
}

void on_shortcut(const ShortcutAction& action, const std::string& accelerator, Host& host,
                 const ShortcutEvent& event) {
    if (event.state == shell::facilities::ShortcutState::Released) return;
    if (const auto* capture = std::get_if<Capture>(&action)) {
        trace::step("shortcut", 0);
        VLOG_INFO(LOG_MODULE, "shortcut {} -> capture {}", accelerator,
                  capture::capture_mode_debug(capture->mode));
        // Copied, because the detached thread can outlive this call and its action reference. The
        // host is captured by reference and must outlive the thread.
        const auto mode = capture->mode;
        // The std::thread constructor throws std::system_error when no thread can be started; the
        // press is then dropped with a log entry.
        try {
            // The grab and the rest of the flow talk to the event loop and wait for it: they must
            // not run on it.
            std::thread([&host, mode] {
                // An exception that leaves a thread's function would end the process through
                // std::terminate.
                try {
                    host.on_capture_shortcut(mode);
                } catch (const std::exception& e) {
                    VLOG_ERROR(LOG_MODULE, "capture thread failed: {}", e.what());
                } catch (...) {
                    VLOG_ERROR(LOG_MODULE, "capture thread failed");
                }
            }).detach();
        } catch (const std::system_error& e) {
            VLOG_ERROR(LOG_MODULE, "could not start the capture thread: {}", e.what());
        }
        return;
    }
    const auto& emit = std::get<Emit>(action);
    VLOG_INFO(LOG_MODULE, "shortcut {} -> {}", accelerator, emit.event);
    // The payload is JSON text, so this sends the value null and not a string.
    if (auto sent = host.emit_to(emit.window, emit.event, "null"); !sent) {
        VLOG_ERROR(LOG_MODULE, "could not send {} to '{}': {}", emit.event, emit.window, sent.error());
    }
}

// The list is stored under the same mutex that wait checks it under, so a waiter cannot miss it
// between its check and its sleep.
void ShortcutFailures::set(FailureList list) {
    {
        std::lock_guard lock(failures_mutex_);
        failures_ = std::move(list);
    }
    ready_.notify_all();
}

// Looks at the list before the time, so a list already stored is returned even with a limit of
// zero. The caller gets a copy, and the list stays for later callers.
std::optional<FailureList> ShortcutFailures::wait(std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(failures_mutex_);
    const auto start = clock::now();
    for (;;) {
        if (failures_) return *failures_;
        const auto elapsed = std::max(clock::now() - start, clock::duration::zero());
        if (elapsed > limit) return std::nullopt;
        // The limit holds for the whole wait, not per wake-up.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(limit - elapsed);
        // Rounding up keeps a rest of 0.4 ms from becoming a wait of zero. A rest of exactly zero,
        // possible because the check above lets elapsed equal the limit, is raised to 1 ms.
        ready_.wait_for(lock, std::max(rest, std::chrono::milliseconds(1)));
    }
}

std::vector<Shortcut> ShortcutFailures::take_registered() {
    std::lock_guard lock(registered_mutex_);
    // Reads and empties the list in one locked step, so two callers cannot both get the same
    // shortcuts.
    return std::exchange(registered_, {});
}

void ShortcutFailures::replace_registered(std::vector<Shortcut> shortcuts) {
    std::lock_guard lock(registered_mutex_);
    registered_ = std::move(shortcuts);
}

void ShortcutFailures::append_registered(const std::vector<Shortcut>& shortcuts) {
    std::lock_guard lock(registered_mutex_);
    registered_.insert(registered_.end(), shortcuts.begin(), shortcuts.end());
}

std::vector<Shortcut> ShortcutFailures::registered() const {
    std::lock_guard lock(registered_mutex_);
    return registered_;
}

void set_shortcut_failures(ShortcutFailures& state, FailureList list) {
    state.set(std::move(list));
}

FailureList clone_shortcut_failures(const FailureList& list) {
    return list;
}

std::string shortcut_failures_to_json(const FailureList& list) {
    // Starts as an array, so that an empty list gives [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& failure : list) {
        nlohmann::ordered_json record;
        record["accelerator"] = failure.accelerator;
        record["message"] = failure.message;
        out.push_back(std::move(record));
    }
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

FailureList shortcuts_apply(Host& host) {
    ShortcutFailures& state = host.shortcut_failures();
    const auto taken = state.take_registered();
    FailureList failures;
    std::vector<Shortcut> kept;
    for (const auto& shortcut : taken) {
        if (auto released = host.unregister_shortcut(shortcut); !released) {
            // The service still holds it with its old handler; a later apply tries again.
            kept.push_back(shortcut);
            failures.push_back(
                {shortcut.canonical(), fmt::format("altes Kürzel nicht freigegeben: {}", released.error())});
        }
    }
    for (auto& failure : register_settings_shortcuts(host)) failures.push_back(std::move(failure));
    // Must follow the registration, which replaces the whole list. Say A and B were held, B could
    // not be released, and the settings now name A and C: the list becomes A, C and then A, C, B.
    state.append_registered(kept);
    VLOG_INFO(LOG_MODULE, "shortcuts applied, {} failure(s)", failures.size());
    // Stored before the event goes out, so a page that asks for the list on hearing it gets the
    // new one.
    set_shortcut_failures(state, clone_shortcut_failures(failures));
    if (auto sent = host.emit_to("main", APPLIED_EVENT, shortcut_failures_to_json(failures)); !sent) {
        VLOG_ERROR(LOG_MODULE, "could not send {}: {}", APPLIED_EVENT, sent.error());
    }
    return failures;
}

std::expected<FailureList, std::string> wait_shortcut_failures(ShortcutFailures& state,
                                                               std::chrono::milliseconds limit) {
    if (auto list = state.wait(limit)) return std::move(*list);
    // The cast cuts off fractions: 10000 ms reads "10 s", and 1500 ms reads "1 s".
    return std::unexpected(fmt::format("Registrierung nach {} s nicht abgeschlossen",
                                       std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

}  // namespace varnex_lib::settings
