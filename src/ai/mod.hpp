#pragma once
// The request driver: one running request per process, its cancel signal, and the `ai_ask` and
// `ai_cancel` commands.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/ai/error.hpp"
#include "src/ai/events.hpp"
#include "src/ai/http.hpp"
#include "src/ai/keys.hpp"
#include "src/ai/request.hpp"

namespace varnex_lib::ai {

struct CancelShared;

// The sending end of a request's one-shot cancel signal. Dropping it without sending also makes the
// receiving end ready: a replaced or cleared request ends as cancelled.
class CancelSender {
  public:
    CancelSender(std::shared_ptr<Wakeup> wakeup, std::shared_ptr<CancelShared> shared);
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept;
    ~CancelSender();
    // True when the receiving end still existed.
    [[nodiscard]] bool send() &&;

  private:
    void drop();
    std::shared_ptr<Wakeup> wakeup_;
    std::shared_ptr<CancelShared> shared_;
};

class CancelReceiver {
  public:
    CancelReceiver(std::shared_ptr<Wakeup> wakeup, std::shared_ptr<CancelShared> shared);
    CancelReceiver(CancelReceiver&&) noexcept = default;
    ~CancelReceiver();
    // With the Wakeup's mutex held.
    [[nodiscard]] bool ready_locked() const;
    // Ends the receiving end; a later send reports that it was not delivered.
    void close();
    // A call that cancels the request from any thread, as the end of its event receiver; it does
    // nothing once the receiving end is closed.
    [[nodiscard]] std::function<void()> cancel_on_call(std::uint64_t request_id) const;
    // True when that call cancelled it.
    [[nodiscard]] bool events_gone() const;

  private:
    std::shared_ptr<Wakeup> wakeup_;
    std::shared_ptr<CancelShared> shared_;
};

std::pair<CancelSender, CancelReceiver> make_cancel_signal(std::shared_ptr<Wakeup> wakeup);

struct RunningRequest {
    std::uint64_t request_id;
    CancelSender cancel;
};

// Managed state shared by all AI requests. The base address and the client never change.
class AiState {
  public:
    AiState(std::string base_url, std::shared_ptr<HttpClient> client)
        : base_url(std::move(base_url)), http_client(std::move(client)) {}
    AiState(const AiState&) = delete;
    AiState& operator=(const AiState&) = delete;

    const std::string base_url;  // without a trailing slash
    const std::shared_ptr<HttpClient> http_client;
    std::atomic<std::uint64_t> next_request_id{1};
    std::mutex running_mutex;
    std::optional<RunningRequest> running;
};

// The one client of the AI, with connect time-out 15 s and read time-out 60 s unless given others;
// fails with network "HTTP-Client nicht verfügbar: {}".
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, AiError> build_http_client(
    HttpClientConfig config = {});

struct KeyedRequest {
    AiRequest request;
    ApiKey key;
};
// Either a request ready to send, or the error a command met before it could form one.
using AiInput = std::expected<KeyedRequest, AiError>;

// Runs one request to its end on the calling thread: registers it as the running one, then sends
// "started", the deltas and exactly one final event (or only the "error" of an input error).
void run_ai_request(AiState& state, const AiEventSink& events, AiInput input);
[[nodiscard]] bool cancel_ai_request(AiState& state, std::uint64_t request_id);

// The commands. `ai_ask` blocks its worker until the request is over; the reply is null.
void ai_ask(AiState& state, AskRequest request, const AiEventSink& events);
[[nodiscard]] bool ai_cancel(AiState& state, std::uint64_t request_id);

}  // namespace varnex_lib::ai
