#pragma once
// A loopback HTTP server that speaks the Responses API's stream protocol for the AI client's tests.
// Each request takes the next scripted response: a status, a body sent step by step (bytes, pauses,
// a hold that the test releases, an abrupt reset, silence) as chunked or close-delimited data. Every
// request is recorded with its headers and body.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnex_test {

class ResponsesServer {
  public:
    struct Step {
        enum class Kind { Send, Pause, Hold, Reset, Silence };
        Kind kind = Kind::Send;
        std::string bytes;
        std::chrono::milliseconds pause{0};
    };
    static Step send(std::string bytes) { return {Step::Kind::Send, std::move(bytes), {}}; }
    static Step pause(std::chrono::milliseconds ms) { return {Step::Kind::Pause, {}, ms}; }
    // Waits until release() (or the client goes away).
    static Step hold() { return {Step::Kind::Hold, {}, {}}; }
    // Closes with a TCP reset.
    static Step reset() { return {Step::Kind::Reset, {}, {}}; }
    // Sends nothing more and keeps the connection open until the client leaves.
    static Step silence() { return {Step::Kind::Silence, {}, {}}; }

    struct Script {
        int status = 200;
        std::string content_type = "text/event-stream";
        bool chunked = true;  // otherwise the body ends with the connection
        std::vector<Step> steps;
    };

    struct Recorded {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // The value of a header (case-insensitive name), "" when absent.
        std::string header(std::string_view name) const;
        bool has_header(std::string_view name) const;
    };

    ResponsesServer();
    ~ResponsesServer();
    ResponsesServer(const ResponsesServer&) = delete;
    ResponsesServer& operator=(const ResponsesServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}/v1"
    std::string base_url() const;

    // Scripts are used in the order pushed; a request without one gets a 500.
    void push(Script script);
    void release();
    std::vector<Recorded> requests() const;
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until this many clients have closed their connection while the server waited on a
    // pause, a hold or silence.
    bool wait_for_hangups(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Stream text: one event ("data: {json}" and a blank line), with LF or CRLF line ends.
    static std::string event(const nlohmann::json& data, bool crlf = false);
    static std::string delta(std::string_view text, bool crlf = false);
    static std::string completed(bool crlf = false);

  private:
    void accept_loop();
    void serve(int fd);
    bool wait_step(int fd, const Step& step);

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::uint64_t released_ = 0;
    std::size_t hangups_ = 0;
    std::deque<Script> scripts_;
    std::vector<Recorded> requests_;
    std::vector<std::thread> connections_;
    std::vector<int> open_fds_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_loopback_port();

// A port on 127.0.0.1 where a connection is never made: its listener's queue is kept full and
// nobody accepts, so the kernel drops every further handshake as a lost packet would be.
class UnansweredPort {
  public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int port() const { return port_; }

  private:
    int port_ = 0;
    std::vector<int> fds_;
};

}  // namespace varnex_test
