/*
 * Writes the events of a request as compact JSON and hands them to the receiver's sink.
 * send_ai_event is the way out: it serialises with write_ai_event, calls the sink and logs a
 * failure without passing it on.
 */
#include "src/ai/events.hpp"

#include "src/common/log.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::ai {

std::string_view key_source_json_name(KeySource source) {
    return source == KeySource::Environment ? "environment" : "keychain";
}

std::string_view key_source_debug(KeySource source) {
    return source == KeySource::Environment ? "Environment" : "Keychain";
}

std::string write_ai_event(const AiEvent& event) {
    std::string out;
    out.reserve(128);
    std::visit(
        [&out]<typename E>(const E& e) {
            // The branch is chosen at compile time for each type in the variant. The last one
            // takes whatever type is left, so a new event needs its own branch above it.
            if constexpr (std::is_same_v<E, AiEventStarted>) {
                out += R"({"type":"started","requestId":)";
                out += std::to_string(e.request_id);
                out += R"(,"keySource":")";
                out += key_source_json_name(e.key_source);
                out += R"(","model":)";
                append_quoted(out, e.model, Quoting::Json);
                out += '}';
            } else if constexpr (std::is_same_v<E, AiEventDelta>) {
                out += R"({"type":"delta","text":)";
                append_quoted(out, e.text, Quoting::Json);
                out += '}';
            } else if constexpr (std::is_same_v<E, AiEventDone>) {
                out += R"({"type":"done","text":)";
                append_quoted(out, e.text, Quoting::Json);
                out += '}';
            } else if constexpr (std::is_same_v<E, AiEventError>) {
                out += R"({"type":"error","error":)";
                append_ai_error_json(out, e.error);
                out += '}';
            } else {
                out += R"({"type":"cancelled"})";
            }
        },
        event);
    return out;
}

void send_ai_event(const AiEventSink& events, AiEvent event) {
    // This value stands when the sink is empty, so a missing receiver is logged like a failed
    // send.
    std::expected<void, std::string> sent = std::unexpected(std::string("no channel"));
    // An exception from the sink is turned into the same failure as a returned error, so it does
    // not end the request that is reporting.
    try {
        if (events) sent = events(write_ai_event(event));
    } catch (const std::exception& e) {
        sent = std::unexpected(std::string(e.what()));
    }
    if (!sent) {
        VLOG_ERROR("ai", "ai event could not reach the webview: {}", sent.error());
    }
}

}  // namespace varnex_lib::ai
