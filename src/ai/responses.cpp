/*
 * Turns the bytes of a server-sent event stream into answer pieces and one final result. feed()
 * buffers the bytes and passes complete lines to handle_line(), which gathers an event's fields
 * and queues the event at the blank line. handle_event() then reads the queued events as JSON,
 * sends text pieces to the sink and collects them in answer_. Once feed() returns a result the
 * stream is decided; if the body ends before that, end_of_body() supplies the error.
 */
#include "src/ai/responses.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shell/json_reader.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::ai {

namespace {

AiError unexpected_event(std::string_view what, std::string_view name) {
    return AiError(AiErrorKind::Api, fmt::format("Unerwartetes Ereignis von OpenAI ({}): {}", what,
                                                 cut_scalars(name, kMessageTextLimit)));
}

AiError event_too_long() {
    return AiError(AiErrorKind::Api,
                   fmt::format("Unlesbare Antwort von OpenAI: ein Ereignis ist länger als {} MB",
                               kEventLimitBytes >> 20));
}

// Follows a path of object members; nothing when a member is missing or no object on the way.
const nlohmann::json* member_path(const nlohmann::json& root, std::initializer_list<const char*> path) {
    const nlohmann::json* at = &root;
    for (const char* key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

// The view points into `root`, which must outlive it. A missing member and one that is not a
// string look the same to the caller.
std::optional<std::string_view> text_at(const nlohmann::json& root, std::initializer_list<const char*> path) {
    const nlohmann::json* value = member_path(root, path);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

}  // namespace

std::string answer_too_long_message() {
    return fmt::format(
        "Die Antwort ist zu lang (Grenze {} MB) und wurde abgebrochen. Der Text bis hierher bleibt stehen.",
        kAnswerLimitBytes >> 20);
}

AiError map_stream_error(std::optional<std::string_view> code, std::string_view message) {
    // An absent code compares unequal to both texts and falls through to the general error. For
    // the two known codes the server's own message is dropped.
    if (code == "insufficient_quota") {
        return AiError(
            AiErrorKind::QuotaExceeded,
            "Das OpenAI-Kontingent ist aufgebraucht (429). Bitte Abrechnung/Guthaben des Kontos prüfen.");
    }
    if (code == "rate_limit_exceeded") {
        return AiError(AiErrorKind::RateLimited,
                       "Zu viele Anfragen an OpenAI (429). Bitte kurz warten und erneut versuchen.");
    }
    return AiError(AiErrorKind::Api,
                   fmt::format("OpenAI meldet einen Fehler: {}", cut_scalars(message, kMessageTextLimit)));
}

StreamResult finish_answer(std::string answer) {
    // Trimming only serves the test; the answer is returned with its outer whitespace.
    if (trim_unicode(answer).empty()) {
        return std::unexpected(AiError(AiErrorKind::Api, "Die KI hat eine leere Antwort geliefert."));
    }
    return answer;
}

StreamResult SseReader::end_of_body() const {
    return std::unexpected(
        AiError(AiErrorKind::Aborted,
                "Die Verbindung zu OpenAI ist abgebrochen, bevor die Antwort vollständig war."));
}

// A chunk may end anywhere, even inside a character, so the unfinished line waits in buffer_ for
// the next call. All lines are handled before any event is, so a fault in a later line also
// discards the events that this chunk had completed.
std::optional<StreamResult> SseReader::feed(std::string_view chunk) {
    buffer_.append(chunk);
    std::size_t start = 0;
    for (;;) {
        // scanned_ counts from the buffer's start and matters for the first search only; after
        // that `start` lies beyond it. With 100 bytes waiting and 10 new ones, the search begins
        // at 100.
        std::size_t lf = buffer_.find('\n', std::max(start, scanned_));
        if (lf == std::string::npos) break;
        std::string_view line(buffer_.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Checked per line, not per chunk, because a chunk can split a character. A line feed byte
        // never occurs inside a multi-byte sequence, so a line cannot.
        if (auto fault = utf8_error(line)) {
            queued_.clear();
            buffer_.clear();
            // Must go back together with the buffer, or the next search would skip bytes.
            scanned_ = 0;
            return std::unexpected(AiError(
                AiErrorKind::Api, fmt::format("Antwort von OpenAI ist kein gültiges UTF-8: {}", *fault)));
        }
        handle_line(line);
        start = lf + 1;
        // Measures the event still open, since a blank line sets the count back to 0. Checking
        // after each line stops an event made of many short lines; the check below the loop covers
        // one long unfinished line.
        if (data_bytes_ > kEventLimitBytes) {
            queued_.clear();
            buffer_.clear();
            scanned_ = 0;
            return std::unexpected(event_too_long());
        }
    }
    // Erased once after the loop, so the remainder moves once rather than per line.
    buffer_.erase(0, start);
    if (buffer_.size() > kEventLimitBytes) {
        queued_.clear();
        buffer_.clear();
        scanned_ = 0;
        return std::unexpected(event_too_long());
    }
    scanned_ = buffer_.size();

    std::vector<SseEvent> events = std::move(queued_);
    queued_.clear();
    for (const SseEvent& event : events) {
        // The first result ends the loop; events queued behind it are dropped.
        if (auto result = handle_event(event)) return result;
    }
    return std::nullopt;
}

// Field lines add up until a blank line closes the event: "event: x", "data: a", "data: b" and a
// blank line queue the name "x" with the data "a\nb".
void SseReader::handle_line(std::string_view line) {
    if (line.empty()) {
        // An event without data lines is not queued, but its name is still cleared so that it
        // cannot stick to the next one.
        if (!data_lines_.empty()) {
            SseEvent event{event_name_, {}};
            for (std::size_t i = 0; i < data_lines_.size(); ++i) {
                if (i) event.data += '\n';
                event.data += data_lines_[i];
            }
            queued_.push_back(std::move(event));
        }
        event_name_.clear();
        data_lines_.clear();
        data_bytes_ = 0;
        return;
    }
    // A leading colon marks a comment, which servers send to keep the connection open.
    if (line.front() == ':') return;
    // A line without a colon is a field name with an empty value, so a bare "data" adds an empty
    // data line.
    std::string_view field = line, value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        // Only one space belongs to the syntax; further ones are part of the value.
        if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "event") {
        event_name_ = value;
    } else if (field == "data") {
        data_lines_.emplace_back(value);
        // The extra 1 stands for the joining line feed and makes empty data lines count towards
        // the limit too.
        data_bytes_ += value.size() + 1;
    }
}

// The `type` inside the JSON decides what happens; the event's name from the stream only appears
// in error messages.
std::optional<StreamResult> SseReader::handle_event(const SseEvent& event) {
    auto read = shell::read_json(event.data);
    if (!read)
        return std::unexpected(AiError(
            AiErrorKind::Api,
            fmt::format("Unlesbare Antwort von OpenAI: {}", cut_scalars(read.error(), kMessageTextLimit))));
    // The views from text_at point into this value, so it has to live until the function returns.
    const nlohmann::json value = std::move(*read);
    auto type = text_at(value, {"type"});
    if (!type) return std::unexpected(unexpected_event("ohne `type`", event.event));

    if (*type == "response.output_text.delta" || *type == "response.refusal.delta") {
        auto delta = text_at(value, {"delta"});
        if (!delta) return std::unexpected(unexpected_event("Delta ohne Text", event.event));
        // What came before stays with the page; the rest of the stream is not read.
        if (delta->size() > kAnswerLimitBytes - answer_.size())
            return std::unexpected(AiError(AiErrorKind::Api, answer_too_long_message()));
        send_ai_event(events_, AiEventDelta{std::string(*delta)});
        answer_.append(*delta);
        return std::nullopt;
    }
    // The result is the text gathered from the pieces; the copy inside this event is not read.
    // answer_ is moved out, so answer() must not be relied on afterwards.
    if (*type == "response.completed") return finish_answer(std::move(answer_));
    if (*type == "response.failed") {
        auto message = text_at(value, {"response", "error", "message"});
        return std::unexpected(map_stream_error(text_at(value, {"response", "error", "code"}),
                                                message.value_or("Die Anfrage ist fehlgeschlagen.")));
    }
    if (*type == "response.incomplete") {
        auto reason = text_at(value, {"response", "incomplete_details", "reason"});
        return std::unexpected(AiError(
            AiErrorKind::Api, fmt::format("Die Antwort ist unvollständig (Grund: {}).",
                                          cut_scalars(reason.value_or("unbekannt"), kMessageTextLimit))));
    }
    if (*type == "error") {
        // The API puts code and message into an "error" object of the event; a member of the
        // event's own, when it is a text, comes first.
        const auto own_or_nested = [&](const char* key) {
            // Looked up for each key on its own: a null `message` falls back to the nested one
            // even when the event's own `code` is used.
            auto own = text_at(value, {key});
            return own ? own : text_at(value, {"error", key});
        };
        auto message = own_or_nested("message");
        return std::unexpected(
            map_stream_error(own_or_nested("code"), message.value_or("Unbekannter Fehler im Antwortstrom.")));
    }
    // Other event types carry nothing needed here, and the stream goes on.
    return std::nullopt;
}

}  // namespace varnex_lib::ai
