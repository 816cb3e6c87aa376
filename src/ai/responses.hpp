#pragma once
// The reader of the Responses API's server-sent event stream: forwards each answer piece at once
// and ends with the full answer or an AiError.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/ai/error.hpp"
#include "src/ai/events.hpp"

namespace varnex_lib::ai {

using StreamResult = std::expected<std::string, AiError>;

// The longest answer taken in, in bytes of UTF-8: twice what the largest output of a current model
// (128,000 tokens of a few bytes each) comes to, and what the overlay still shows quickly.
inline constexpr std::size_t kAnswerLimitBytes = std::size_t{1} << 20;
// The longest event taken in, its unfinished line included. The closing events repeat the whole
// answer as JSON, where escapes may make it up to six times as long.
inline constexpr std::size_t kEventLimitBytes = std::size_t{8} << 20;
// Text from the server put into a German message (its error message, a reason, an event name).
inline constexpr std::size_t kMessageTextLimit = 1000;

// "Die Antwort ist zu lang …": the answer went past kAnswerLimitBytes.
std::string answer_too_long_message();

struct SseEvent {
    std::string event;
    std::string data;
};

class SseReader {
  public:
    explicit SseReader(AiEventSink events) : events_(std::move(events)) {}

    // Splits the chunk into lines, handles them and then the events they completed. A result means
    // the stream is decided and the rest of the body is not wanted.
    [[nodiscard]] std::optional<StreamResult> feed(std::string_view chunk);
    // The body ended before the stream was decided.
    [[nodiscard]] StreamResult end_of_body() const;

    const std::string& answer() const { return answer_; }

  private:
    void handle_line(std::string_view line);
    [[nodiscard]] std::optional<StreamResult> handle_event(const SseEvent& event);

    AiEventSink events_;
    std::string buffer_;
    // The first bytes of the buffer that hold no line feed: a long line that arrives in many small
    // chunks is searched once, not once per chunk.
    std::size_t scanned_ = 0;
    std::string event_name_;
    std::vector<std::string> data_lines_;
    std::size_t data_bytes_ = 0;
    std::vector<SseEvent> queued_;
    std::string answer_;
};

AiError map_stream_error(std::optional<std::string_view> code, std::string_view message);
[[nodiscard]] StreamResult finish_answer(std::string answer);

}  // namespace varnex_lib::ai
