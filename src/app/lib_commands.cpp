/*
 * Turns the pages' calls into calls of the ai, capture, selection, overlay, settings and session
 * modules, and their outcomes into answers. A command collects its inputs with TAKE, whose first
 * failure rejects the call and returns, so the order of the TAKE lines decides which error a page
 * sees, and the module's work starts only once all inputs are there. Records, managed states, the
 * application and the page's channel come through the helpers at the top. The AI key commands
 * reject with JSON text built by the ai module instead of a plain string.
 */
#include "src/app/lib_commands.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "shell/args.hpp"
#include "src/ai/error.hpp"
#include "src/ai/keys.hpp"
#include "src/ai/mod.hpp"
#include "src/ai/request.hpp"
#include "src/app/session.hpp"
#include "src/capture/capture_ask.hpp"
#include "src/capture/capture_records.hpp"
#include "src/capture/capture_state.hpp"
#include "src/capture/overlay.hpp"
#include "src/capture/selection.hpp"
#include "src/capture/selection_image.hpp"
#include "src/capture/shell_host.hpp"
#include "src/settings/shortcuts.hpp"
#include "src/settings/shortcuts_shell.hpp"

namespace varnex_lib::commands {
namespace {

using shell::json;

// Takes one argument: on failure the call is rejected with the reader's text and the command ends.
#define TAKE(var, ...)                             \
    auto var = (__VA_ARGS__);                      \
    if (!var) {                                    \
        call.reject(json(std::move(var).error())); \
        return;                                    \
    }

// A managed state supplied by the dispatcher; a missing one rejects with the shell's text.
template <class T>
std::expected<T*, std::string> state_of(shell::Invoke& call) {
    // A call without an application and a state that was not registered both end as null here, so
    // they share the message below.
    T* found = call.has_app() ? call.app().template try_state<T>() : nullptr;
    if (!found)
        return std::unexpected(fmt::format("state() called before manage() for {}", shell::type_name<T>()));
    return found;
}

// Returns a pointer because std::expected cannot hold a reference. has_app() is asked first, so
// app() is not reached on a call that has none.
std::expected<shell::App*, std::string> app_of(shell::Invoke& call) {
    if (!call.has_app()) return std::unexpected(std::string("the command was called without an application"));
    return &call.app();
}

// Success carries no value: the commands that TAKE this result need just the early return it
// causes for a foreign window. A call from a window labelled "main" is rejected with "nur das
// Auswahlfenster, nicht 'main'".
std::expected<void, std::string> from_selection_window(const shell::Invoke& call) {
    if (call.window_label() != "selection")
        return std::unexpected(only_selection_window(call.window_label()));
    return {};
}

// A record argument: the JSON value under the key, read in place by the record's own reader, which
// also learns the keys that the call's objects repeat.
template <class Reader>
auto record_arg(const shell::Invoke& call, std::string_view key, Reader read)
    -> std::expected<typename decltype(read(std::declval<const json&>(),
                                            std::declval<const shell::RepeatedKeys&>()))::value_type,
                     std::string> {
    auto value = shell::arg_in_place(call, key);
    if (!value) return std::unexpected(value.error());
    auto record = read(**value, call.repeated_keys());
    // The reader's error knows nothing of where the record came from, so the argument's key and
    // the command's name are added here.
    if (!record) return std::unexpected(shell::invalid_args(key, call.command(), record.error()));
    return std::move(*record);
}

// The page's answer channel as the AI client's event sink, which ends with the page's document.
ai::AiEventSink channel_sink(std::shared_ptr<shell::Channel> channel) {
    // Copies the shared pointer and must stay ahead of the sink below, whose first lambda moves
    // the channel away. Written inline as the second argument, it could capture an already emptied
    // pointer, since the order in which arguments are evaluated is not fixed. Both lambdas then
    // share ownership of the channel.
    auto watch_end = [channel](std::function<void()> ended) { channel->on_end(std::move(ended)); };
    return ai::AiEventSink(
        [channel = std::move(channel)](std::string message) -> std::expected<void, std::string> {
            // A failed send becomes an error value, which is how the AI client learns that the
            // page no longer receives its events.
            if (!channel->send_text(message))
                return std::unexpected(std::string("the page's channel is closed"));
            return {};
        },
        std::move(watch_end));
}

// The error is already serialised, so it goes out through reject_text; wrapped in json() like the
// other rejections, it would reach the page as one quoted string.
void reject_ai_error(shell::Invoke& call, const ai::AiError& error) {
    call.reject_text(ai::ai_error_to_json(error));
}

}  // namespace

std::string only_selection_window(std::string_view label) {
    return fmt::format("nur das Auswahlfenster, nicht '{}'", label);
}

void ai_ask(shell::Invoke& call) {
    TAKE(request, record_arg(call, "request", &ai::read_ask_request));
    TAKE(channel, shell::channel_arg(call, "onEvent"));
    TAKE(state, state_of<ai::AiState>(call));
    // The TAKE variables are std::expected objects: one star gives the request, two give the state
    // behind the pointer. The null answer below carries no result; the events go through the
    // channel.
    ai::ai_ask(**state, std::move(*request), channel_sink(std::move(*channel)));
    call.resolve(nullptr);
}

void ai_cancel(shell::Invoke& call) {
    TAKE(request_id, shell::arg<std::uint64_t>(call, "requestId"));
    // This is the same AiState that ai_ask, capture_ask and capture_follow_up pass on, which is
    // what lets a cancel on the main thread meet a request started from a task.
    TAKE(state, state_of<ai::AiState>(call));
    call.resolve(ai::ai_cancel(**state, *request_id));
}

void ai_set_key(shell::Invoke& call) {
    TAKE(secret, shell::arg<std::string>(call, "secret"));
    auto source = ai::ai_set_key(*secret);
    if (!source) return reject_ai_error(call, source.error());
    // Answers in the same form as ai_key_source, so a page can handle both replies alike.
    call.resolve_text(ai::key_source_to_json(*source));
}

void ai_delete_key(shell::Invoke& call) {
    auto deleted = ai::ai_delete_key();
    if (!deleted) return reject_ai_error(call, deleted.error());
    call.resolve(nullptr);
}

void ai_key_source(shell::Invoke& call) {
    auto source = ai::ai_key_source();
    if (!source) return reject_ai_error(call, source.error());
    call.resolve_text(ai::key_source_to_json(*source));
}

void capture_ask(shell::Invoke& call) {
    TAKE(request, record_arg(call, "request", &capture::read_capture_ask_request));
    TAKE(channel, shell::channel_arg(call, "onEvent"));
    TAKE(app, app_of(call));
    TAKE(state, state_of<ai::AiState>(call));
    // Needs the application's host as well as the AI state, unlike capture_follow_up, which works
    // from the managed CaptureState and never asks for the application itself.
    capture::capture_ask(capture::app_host(**app), **state, std::move(*request),
                         channel_sink(std::move(*channel)));
    call.resolve(nullptr);
}

void capture_follow_up(shell::Invoke& call) {
    TAKE(request, record_arg(call, "request", &capture::read_capture_follow_up_request));
    TAKE(channel, shell::channel_arg(call, "onEvent"));
    TAKE(capture, state_of<capture::CaptureState>(call));
    TAKE(state, state_of<ai::AiState>(call));
    capture::capture_follow_up(**capture, **state, std::move(*request), channel_sink(std::move(*channel)));
    call.resolve(nullptr);
}

void selection_show(shell::Invoke& call) {
    TAKE(capture_id, shell::arg<std::uint64_t>(call, "captureId"));
    // Checked after the argument, so a bad captureId from a foreign window is reported as a bad
    // argument, not as a wrong window.
    TAKE(caller, from_selection_window(call));
    TAKE(app, app_of(call));
    auto shown = selection::selection_show(capture::app_host(**app), call.window_label(), *capture_id);
    if (!shown) return call.reject(json(std::move(shown).error()));
    call.resolve(nullptr);
}

void selection_image(shell::Invoke& call) {
    TAKE(capture_id, shell::arg<std::uint64_t>(call, "captureId"));
    TAKE(app, app_of(call));
    auto jpeg = capture::selection_image(capture::app_host(**app), *capture_id);
    if (!jpeg) return call.reject(json(std::move(jpeg).error()));
    // The image leaves as bytes and is moved, as nothing here uses it afterwards.
    call.resolve_bytes(std::move(*jpeg));
}

void selection_finish(shell::Invoke& call) {
    TAKE(capture_id, shell::arg<std::uint64_t>(call, "captureId"));
    TAKE(result, record_arg(call, "result", &selection::read_selection_result));
    TAKE(caller, from_selection_window(call));
    TAKE(app, app_of(call));
    auto ended = selection::selection_finish(capture::app_host(**app), call.window_label(), *capture_id,
                                             std::move(*result));
    if (!ended) return call.reject(json(std::move(ended).error()));
    // Unlike selection_show, which answers null, this passes the module's own result value on to
    // the page.
    call.resolve(*ended);
}

void shortcut_probe(shell::Invoke& call) {
    TAKE(accelerator, shell::arg<std::string>(call, "accelerator"));
    // The variable app is not used again: the line is a guard that rejects a call without an
    // application. The settings function then receives the whole call and gives the answer itself,
    // so no resolve follows here. The next three commands work the same way.
    TAKE(app, app_of(call));
    settings::shortcut_probe_command(call, *accelerator);
}

void shortcuts_apply(shell::Invoke& call) {
    TAKE(app, app_of(call));
    settings::shortcuts_apply_command(call);
}

void shortcut_failures(shell::Invoke& call) {
    TAKE(app, app_of(call));
    settings::shortcut_failures_command(call);
}

void existing_store_file(shell::Invoke& call) {
    TAKE(name, shell::arg<std::string>(call, "name"));
    TAKE(app, app_of(call));
    settings::existing_store_file_command(call, *name);
}

void overlay_set_bounds(shell::Invoke& call) {
    // Position is signed because a monitor left of or above the primary one has negative
    // coordinates, such as x = -1920; the size is unsigned, as a negative width has no meaning.
    TAKE(x, shell::arg<std::int32_t>(call, "x"));
    TAKE(y, shell::arg<std::int32_t>(call, "y"));
    TAKE(width, shell::arg<std::uint32_t>(call, "width"));
    TAKE(height, shell::arg<std::uint32_t>(call, "height"));
    TAKE(app, app_of(call));
    auto placed =
        overlay::overlay_set_bounds(capture::app_host(**app), call.window_label(), *x, *y, *width, *height);
    if (!placed) return call.reject(json(std::move(placed).error()));
    call.resolve(nullptr);
}

void overlay_force_topmost(shell::Invoke& call) {
    TAKE(app, app_of(call));
    auto raised = overlay::overlay_force_topmost(capture::app_host(**app), call.window_label());
    if (!raised) return call.reject(json(std::move(raised).error()));
    call.resolve(nullptr);
}

void overlay_take_foreground(shell::Invoke& call) {
    // state_of already fails without an application, so in that case the page gets the state's
    // message and app_of is not reached.
    TAKE(state, state_of<overlay::OverlayForeground>(call));
    TAKE(app, app_of(call));
    // The OverlayForeground state is shared with overlay_restore_foreground, which gets the same
    // object in a later call.
    auto granted = overlay::overlay_take_foreground(capture::app_host(**app), **state, call.window_label());
    if (!granted) return call.reject(json(std::move(granted).error()));
    call.resolve(*granted);
}

void overlay_restore_foreground(shell::Invoke& call) {
    TAKE(state, state_of<overlay::OverlayForeground>(call));
    TAKE(app, app_of(call));
    // There is no error branch: the outcome is a plain value and goes straight to the page.
    call.resolve(overlay::overlay_restore_foreground(capture::app_host(**app), **state));
}

void overlay_capture_affinity(shell::Invoke& call) {
    TAKE(app, app_of(call));
    const auto affinity = overlay::overlay_capture_affinity(capture::app_host(**app), call.window_label());
    call.resolve_ordered(overlay::capture_affinity_json(affinity));
}

void display_session(shell::Invoke& call) {
    // The environment is read anew on each call. The name is copied into a std::string because
    // session_name returns a view.
    call.resolve(std::string(session::session_name(session::display_session(&std::getenv))));
}

}  // namespace varnex_lib::commands
