#pragma once
// The one HTTP client of the AI client, on libcurl. One I/O thread drives every transfer through a
// single multi handle, which is also the one connection cache: libcurl's connection cache must not be
// shared between threads, and one thread lets a cancelled request be dropped at once through
// curl_multi_wakeup. Received data is handed to the waiting request through a Wakeup that its cancel
// signal shares, so the request waits for "data or cancel" on one condition variable.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnex_lib::ai {

// One mutex and condition variable per request; everything that wakes the request sets its flag
// under this mutex.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable cv;
};

struct HttpClientConfig {
    std::chrono::milliseconds connect_timeout{15000};
    // Allowed time between the start of the exchange or the previous piece of data and the next one.
    std::chrono::milliseconds read_timeout{60000};
};

struct [[nodiscard]] HttpFailure {
    enum class Class { Timeout, Connect, Other };
    Class cls = Class::Other;
    std::string description;  // the client's wording, shown after "Details:"
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
};

// What a transfer has delivered since the request last looked. Guarded by the request's Wakeup.
struct TransferState {
    std::optional<long> status;  // set once the final response head has arrived
    std::string content_type;    // that head's Content-Type, "" when it has none
    std::deque<std::string> chunks;
    std::size_t buffered = 0;
    bool paused = false;  // the I/O thread holds back data until the request catches up
    bool ended = false;   // the body ended normally
    std::optional<HttpFailure> failure;

    [[nodiscard]] bool has_news() const {
        return status.has_value() || !chunks.empty() || ended || failure.has_value();
    }
};

class HttpClient;

// The request's handle on one exchange. Dropping it abandons the exchange on the I/O thread.
class HttpTransfer {
  public:
    HttpTransfer(std::shared_ptr<HttpClient> client, std::shared_ptr<Wakeup> wakeup, std::uint64_t id);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Call with the Wakeup's mutex held.
    [[nodiscard]] bool has_news_locked() const { return state_->has_news(); }
    // Moves out what arrived; call with the Wakeup's mutex held. Resumes a paused transfer.
    TransferState take_locked();

    std::shared_ptr<TransferState> state() const { return state_; }

  private:
    std::shared_ptr<HttpClient> client_;
    std::shared_ptr<Wakeup> wakeup_;
    std::shared_ptr<TransferState> state_;
    std::uint64_t id_;

    friend class HttpClient;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
  public:
    // Fails with the client's description when libcurl cannot be set up.
    [[nodiscard]] static std::expected<std::shared_ptr<HttpClient>, std::string> create(
        HttpClientConfig config = {});
    ~HttpClient();

    const HttpClientConfig& config() const { return config_; }

    // Starts a POST. Header values with control characters are refused here, before any header is
    // formed.
    [[nodiscard]] std::expected<std::unique_ptr<HttpTransfer>, HttpFailure> post(
        HttpRequest request, std::shared_ptr<Wakeup> wakeup);

    struct Impl;

  private:
    explicit HttpClient(HttpClientConfig config);
    void abandon(std::uint64_t id);
    void resume(std::uint64_t id);

    HttpClientConfig config_;
    std::unique_ptr<Impl> impl_;

    friend class HttpTransfer;
};

// The status as its number and standard reason phrase, as registered with IANA ("503 Service
// Unavailable"); the number alone for a status without one ("599").
std::string status_text(long status);

}  // namespace varnex_lib::ai
