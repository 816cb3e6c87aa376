/*
 * Drives one AI request from its input to its final event, on the thread that calls it. The
 * request registers itself as the running one, which cancels its predecessor, then posts its body
 * and sleeps on a Wakeup shared by the transfer and the cancel signal. Arriving data goes to the
 * stream reader or is collected as an error body, and the result is held as an outcome until the
 * request has been unregistered. Where both locks are needed, running_mutex is taken before the
 * Wakeup's mutex, and code holding the latter must not take the former.
 */
#include "src/ai/mod.hpp"

#include <fmt/format.h>
#include <variant>

#include "src/ai/client.hpp"
#include "src/ai/responses.hpp"
#include "src/common/log.hpp"
#include "src/common/text.hpp"
#include "src/common/trace.hpp"

namespace varnex_lib::ai {

// Guarded by the request's Wakeup mutex.
struct CancelShared {
    // Goes from false to true once and is never reset; sending, dropping the sender and the end of
    // the event receiver all set it.
    bool ready = false;
    bool receiver_alive = true;
    bool events_gone = false;  // the cancel came from the end of the request's event receiver
};

CancelSender::CancelSender(std::shared_ptr<Wakeup> wakeup, std::shared_ptr<CancelShared> shared)
    : wakeup_(std::move(wakeup)), shared_(std::move(shared)) {}

// Assigning over a live sender signals the request it belonged to. The self-assignment check keeps
// a sender from cancelling its own request.
CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    if (this != &other) {
        drop();
        wakeup_ = std::move(other.wakeup_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

CancelSender::~CancelSender() {
    drop();
}

void CancelSender::drop() {
    // Empty after a send or a move, so destroying such a sender signals nothing.
    if (!shared_) return;
    {
        // The flag must change under the mutex: otherwise the waiter could test it, miss the
        // change and fall asleep after the notification.
        std::lock_guard lock(wakeup_->mutex);
        shared_->ready = true;
    }
    wakeup_->cv.notify_all();
    shared_.reset();
}

bool CancelSender::send() && {
    if (!shared_) return false;
    bool delivered;
    {
        std::lock_guard lock(wakeup_->mutex);
        // Read under the same lock as the flag is set, so it cannot interleave with close(): a
        // receiver closed earlier yields false.
        delivered = shared_->receiver_alive;
        shared_->ready = true;
    }
    wakeup_->cv.notify_all();
    shared_.reset();
    return delivered;
}

CancelReceiver::CancelReceiver(std::shared_ptr<Wakeup> wakeup, std::shared_ptr<CancelShared> shared)
    : wakeup_(std::move(wakeup)), shared_(std::move(shared)) {}

CancelReceiver::~CancelReceiver() {
    close();
}

bool CancelReceiver::ready_locked() const {
    return shared_ && shared_->ready;
}

void CancelReceiver::close() {
    if (!shared_) return;
    std::lock_guard lock(wakeup_->mutex);
    shared_->receiver_alive = false;
    shared_.reset();
}

std::pair<CancelSender, CancelReceiver> make_cancel_signal(std::shared_ptr<Wakeup> wakeup) {
    auto shared = std::make_shared<CancelShared>();
    return {CancelSender(wakeup, shared), CancelReceiver(wakeup, shared)};
}

bool CancelReceiver::events_gone() const {
    // Takes the mutex itself, so it must not be called with the mutex held. It also has to come
    // before close(), which drops the shared state and makes this return false.
    std::lock_guard lock(wakeup_->mutex);
    return shared_ && shared_->events_gone;
}

std::function<void()> CancelReceiver::cancel_on_call(std::uint64_t request_id) const {
    // The weak pointer lets the callback outlive the request without keeping its signal alive; the
    // Wakeup is held strongly because its mutex is needed to examine the signal.
    return [wakeup = wakeup_, weak = std::weak_ptr<CancelShared>(shared_), request_id] {
        auto shared = weak.lock();
        if (!shared) return;
        {
            std::lock_guard lock(wakeup->mutex);
            // The first cause wins: if the request was already cancelled or superseded,
            // events_gone stays false and the cancelled event is still sent.
            if (!shared->receiver_alive || shared->ready) return;
            shared->ready = shared->events_gone = true;
        }
        VLOG_INFO("ai", "ai request {}: the page that reads its answer is gone", request_id);
        wakeup->cv.notify_all();
    };
}

std::expected<std::shared_ptr<HttpClient>, AiError> build_http_client(HttpClientConfig config) {
    auto client = HttpClient::create(config);
    if (!client) {
        return std::unexpected(
            AiError(AiErrorKind::Network, fmt::format("HTTP-Client nicht verfügbar: {}", client.error())));
    }
    return std::move(*client);
}

namespace {

struct Cancelled {};
using Outcome = std::variant<std::string, AiError, Cancelled>;

// Sends the request and reads its answer, racing the cancel signal. Whenever the request wakes it
// looks at the signal first; otherwise it handles everything that has arrived before it waits again.
Outcome exchange(AiState& state, const AiEventSink& events, const KeyedRequest& input, std::string body,
                 CancelReceiver& cancel, const std::shared_ptr<Wakeup>& wakeup) {
    {
        // A request cancelled this early returns before anything is posted.
        std::lock_guard lock(wakeup->mutex);
        if (cancel.ready_locked()) return Cancelled{};
    }
    if (!state.http_client) {
        return map_network_error({HttpFailure::Class::Other, "no HTTP client"});
    }
    // Passing the same Wakeup lets one wait cover data and cancellation. The handle is local, so
    // leaving this function by any path, exceptions included, abandons the exchange.
    auto transfer =
        state.http_client->post(responses_request(state.base_url, input.key, std::move(body)), wakeup);
    if (!transfer) return map_network_error(transfer.error());

    std::optional<long> status;
    std::optional<SseReader> reader;
    bool not_a_stream = false;  // a successful status whose body is read like an error body
    std::string error_body;
    // Dereferences status, so call it only once a response head has arrived; each call below is
    // reached only then.
    auto body_error = [&](std::string_view body) {
        return not_a_stream ? map_not_a_stream(*status, body)
                            : map_http_error(*status, input.key.source, body);
    };
    for (;;) {
        TransferState news;
        {
            std::unique_lock lock(wakeup->mutex);
            // The predicate is tested before sleeping, so news that came in during the previous
            // round is not missed, and spurious wake-ups are ignored.
            wakeup->cv.wait(lock, [&] { return cancel.ready_locked() || (*transfer)->has_news_locked(); });
            if (cancel.ready_locked()) return Cancelled{};
            // Taken in one go under the lock and processed after it is released, so the I/O thread
            // need not wait for parsing or event delivery.
            news = (*transfer)->take_locked();
        }
        if (news.status && !status) {
            status = news.status;
            // A 200 with an event stream gets a reader; a 200 of another type sets not_a_stream; a
            // 404 sets neither, and its body goes to map_http_error.
            if (*status >= 200 && *status <= 299) {
                if (is_event_stream(news.content_type)) {
                    reader.emplace(events);
                } else {
                    not_a_stream = true;
                }
            }
        }
        // Chunks come before failure and end, since one take can hold both. An answer completed by
        // the last chunk thus stands even if the connection failed right after it.
        for (const std::string& chunk : news.chunks) {
            if (reader) {
                // An empty result means the answer is still going on; otherwise it holds the whole
                // text or an error, and later chunks are ignored.
                if (auto result = reader->feed(chunk)) {
                    if (result->has_value()) return std::move(**result);
                    return std::move(result->error());
                }
            } else {
                // Appends no more than the room left, so the size never passes the limit and the
                // subtraction cannot wrap. Were the limit 10 with 8 bytes held, a chunk of 5 would
                // add 2.
                error_body.append(chunk, 0, kErrorBodyLimitBytes - error_body.size());
                if (status && error_body.size() == kErrorBodyLimitBytes)
                    return body_error(utf8_lossy(error_body));
            }
        }
        if (news.failure) {
            // A broken stream or a missing head is a network error. With a known status outside a
            // stream, the status says more, so it is reported below with an empty body.
            if (reader || !status) return map_network_error(*news.failure);
            VLOG_WARN("ai::client", "error body of HTTP {} unreadable: {}", status_text(*status),
                      news.failure->description);
            return body_error("");
        }
        if (news.ended) {
            // Reaching the end with a reader still active means feed() never delivered a result,
            // so this is always an error.
            if (reader) return reader->end_of_body().error();
            if (status) return body_error(utf8_lossy(error_body));
            return map_network_error({HttpFailure::Class::Other, "the server sent no response head"});
        }
    }
}

}  // namespace

void run_ai_request(AiState& state, const AiEventSink& events, AiInput input) {
    // fetch_add returns the value before the increment, so the first request gets id 1.
    const std::uint64_t id = state.next_request_id.fetch_add(1, std::memory_order_seq_cst);
    auto wakeup = std::make_shared<Wakeup>();
    auto [sender, receiver] = make_cancel_signal(wakeup);
    {
        std::lock_guard lock(state.running_mutex);
        // Moved out so that the predecessor's id can still be logged; destroying it afterwards is
        // what signals its cancellation. The moved-from sender left in the slot is empty and
        // signals nothing when replaced.
        std::optional<RunningRequest> previous = std::move(state.running);
        state.running.emplace(RunningRequest{id, std::move(sender)});
        if (previous) {
            VLOG_INFO("ai", "ai request {} superseded by {}", previous->request_id, id);
            previous.reset();
        }
    }
    // An answer that no page will show is not waited for.
    events.watch_end(receiver.cancel_on_call(id));

    Outcome outcome = Cancelled{};
    if (!input) {
        outcome = std::move(input.error());
    } else {
        VLOG_INFO("ai", "ai request {}: model {}, key from {}", id, utf8_lossy(input->request.model),
                  key_source_debug(input->key.source));
        // Sent only for valid input, before the body is built, so a failure to build the body
        // follows a started event.
        send_ai_event(events, AiEventStarted{id, input->key.source, input->request.model});
        auto body = build_request_body(input->request);
        if (!body) {
            outcome = std::move(body.error());
        } else {
            try {
                outcome = exchange(state, events, *input, std::move(*body), receiver, wakeup);
            } catch (const std::exception& e) {
                // Turning exceptions into an outcome lets the clean-up and the final event below
                // still happen.
                outcome = AiError(AiErrorKind::Api, fmt::format("Interner Fehler: {}", e.what()));
            }
        }
    }
    // Must be read before close(), which discards the flag.
    const bool events_gone = receiver.events_gone();
    receiver.close();

    {
        std::lock_guard lock(state.running_mutex);
        // A newer request may have taken the slot; clearing it without comparing ids would drop
        // that request's sender and cancel it.
        if (state.running && state.running->request_id == id) state.running.reset();
    }

    std::visit(
        [&]<typename O>(O& result) {
            if constexpr (std::is_same_v<O, std::string>) {
                VLOG_INFO("ai", "ai request {} done, {} chars", id, count_scalars(result));
                // The answer bench's mark: the whole answer is read and its last delta on its way.
                trace::step("answered", id);
                send_ai_event(events, AiEventDone{std::move(result)});
            } else if constexpr (std::is_same_v<O, AiError>) {
                VLOG_WARN("ai", "ai request {} failed: {}", id, write_ai_error(result));
                send_ai_event(events, AiEventError{std::move(result)});
            } else {
                VLOG_INFO("ai", "ai request {} cancelled", id);
                // When the page is gone nobody reads the event, so the cancellation is only
                // logged.
                if (!events_gone) send_ai_event(events, AiEventCancelled{});
            }
        },
        outcome);
}

bool cancel_ai_request(AiState& state, std::uint64_t request_id) {
    std::lock_guard lock(state.running_mutex);
    // A late cancel cannot hit the wrong request: with 8 running, a call for 7 returns false and
    // leaves 8 alone.
    if (!state.running || state.running->request_id != request_id) return false;
    // Moved out first, so clearing the slot destroys an empty sender and send() can report whether
    // the request was still listening.
    CancelSender sender = std::move(state.running->cancel);
    state.running.reset();
    return std::move(sender).send();
}

bool ai_cancel(AiState& state, std::uint64_t request_id) {
    return cancel_ai_request(state, request_id);
}

namespace {

// Steps 1-3 of `ai_ask`: the image first, the key only once the image has passed.
AiInput prepare_ask(AskRequest ask) {
    AiRequest request{std::move(ask.model),        std::move(ask.reasoning_effort),
                      std::move(ask.instructions), {},
                      std::move(ask.text),         std::nullopt};
    if (ask.image_base64) {
        std::string base64 = std::move(*ask.image_base64);
        ask.image_base64.reset();
        // Measured on the encoded text, so an oversized image is refused before memory is spent on
        // decoding it.
        if (base64.size() > kImageBase64Limit)
            return std::unexpected(AiError(AiErrorKind::ImageTooLarge, image_too_large_message()));
        auto bytes = base64_decode(base64);
        // Swapping with an empty temporary releases the encoded text's buffer now, so it is not
        // kept beside the decoded bytes while the image is checked.
        std::string().swap(base64);
        if (!bytes) {
            return std::unexpected(AiError(AiErrorKind::InvalidInput,
                                           fmt::format("Bild ist kein gültiges Base64: {}", bytes.error())));
        }
        auto image = check_image(std::move(*bytes));
        if (!image) return std::unexpected(std::move(image.error()));
        request.image = std::move(*image);
    }
    auto key = resolve_api_key();
    if (!key) return std::unexpected(std::move(key.error()));
    return KeyedRequest{std::move(request), std::move(*key)};
}

}  // namespace

void ai_ask(AiState& state, AskRequest request, const AiEventSink& events) {
    // Preparation runs before registration, so an earlier request keeps running meanwhile. A
    // failed preparation is passed on too, and therefore also takes an id and supersedes that
    // request.
    run_ai_request(state, events, prepare_ask(std::move(request)));
}

}  // namespace varnex_lib::ai
