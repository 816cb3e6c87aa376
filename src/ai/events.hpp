#pragma once
// The messages of a request's answer channel and the one operation that sends them.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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
// answer channel is wrapped into one of these by the command. A receiver that can go away for good
// (a page whose document ended) also says when it went, so that nobody waits for an answer that
// no one will read.
class AiEventSink {
  public:
    using Send = std::function<std::expected<void, std::string>(std::string json)>;
    // Registers a call for the moment the receiver is gone for good: made once, at once when it is
    // gone already, on any thread.
    using WatchEnd = std::function<void(std::function<void()> ended)>;

    AiEventSink() = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, AiEventSink> && std::is_constructible_v<Send, F>)
        AiEventSink(F&& send)
        : send_(std::forward<F>(send)) {}
    AiEventSink(Send send, WatchEnd watch_end) : send_(std::move(send)), watch_end_(std::move(watch_end)) {}

    explicit operator bool() const { return static_cast<bool>(send_); }
    std::expected<void, std::string> operator()(std::string json) const { return send_(std::move(json)); }
    void watch_end(std::function<void()> ended) const {
        if (watch_end_) watch_end_(std::move(ended));
    }

  private:
    Send send_;
    WatchEnd watch_end_;
};

// A failed send is logged and otherwise ignored: the request goes on.
void send_ai_event(const AiEventSink& events, AiEvent event);

}  // namespace varnex_lib::ai
