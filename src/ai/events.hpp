#pragma once
// The messages of a request's answer channel and the one operation that sends them.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "src/ai/error.hpp"

namespace varnex_lib::ai {

enum class KeySource : std::uint8_t { Environment = 0, Keychain = 1 };
std::string_view key_source_json_name(KeySource source);  // "environment"
std::string_view key_source_debug(KeySource source);      // "Environment"

struct AiEventStarted {
    std::uint64_t request_id;
    KeySource key_source;
    std::string model;
};
struct AiEventDelta {
    std::string text;
};
struct AiEventDone {
    std::string text;
};
struct AiEventError {
    AiError error;
};
struct AiEventCancelled {};

using AiEvent = std::variant<AiEventStarted, AiEventDelta, AiEventDone, AiEventError, AiEventCancelled>;

// The compact JSON text of an event, members in their fixed order.
std::string write_ai_event(const AiEvent& event);

// Where a request's events go: takes one JSON message, fails with the transport's text. The shell's
// answer channel is wrapped into one of these by the command.
using AiEventSink = std::function<std::expected<void, std::string>(std::string json)>;

// A failed send is logged and otherwise ignored: the request goes on.
void send_ai_event(const AiEventSink& events, AiEvent event);

}  // namespace varnex_lib::ai
