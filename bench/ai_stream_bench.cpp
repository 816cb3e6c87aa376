// The AI client's figures: how long the request body of a screenshot takes to build, how fast the
// stream reader gets through a body, and how long a delta takes from the loopback socket to the
// event leaving the driver. Prints, asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "src/ai/client.hpp"
#include "src/ai/mod.hpp"
#include "src/ai/responses.hpp"

using Clock = std::chrono::steady_clock;
using namespace varnex_lib::ai;

namespace {

// The text goes into the JSON as it is, so callers pass only text that needs no escaping. The
// doubled braces are fmt's way to write single ones, and the blank line at the end closes the
// event.
std::string delta_event(std::string_view text) {
    return fmt::format(
        "event: response.output_text.delta\ndata: {{\"type\":\"response.output_text.delta\","
        "\"item_id\":\"msg_1\",\"output_index\":0,\"content_index\":0,\"delta\":\"{}\"}}\n\n",
        text);
}

// A PNG of the size a 1568x882 text screen gives (about 1.5 MB); its bytes do not matter here.
void request_body_build() {
    std::vector<std::uint8_t> bytes(1'500'000);
    std::uint32_t state = 12345;
    // The top eight bits are taken because the low bits of such a generator repeat after short
    // periods. The fixed start value gives the same bytes on every run.
    for (auto& b : bytes) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::copy(std::begin(signature), std::end(signature), bytes.begin());
    auto image = check_image(std::move(bytes));
    if (!image) return;
    AiRequest request{"gpt-5-mini", "low", std::string(2000, 'i'), {}, std::nullopt, std::move(*image)};
    std::vector<double> times;
    std::size_t size = 0;
    for (int run = 0; run < 15; ++run) {
        const auto start = Clock::now();
        auto body = build_request_body(request);
        // The clock is read while body is still alive, so freeing it is not counted.
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        size = body ? body->size() : 0;
    }
    // Once the 15 times are sorted, index 7 is the median, with seven runs on either side.
    std::sort(times.begin(), times.end());
    std::printf("request body of a %.1f MB PNG: median %.2f ms (min %.2f, max %.2f, 15 runs), %.1f MB\n", 1.5,
                times[times.size() / 2], times.front(), times.back(), size / 1e6);
}

// Feeds the same bytes to a new reader for each chunk size. One event is about 160 bytes, so a
// 64-byte chunk cuts it into three or four pieces, while a 16384-byte chunk carries about a
// hundred events.
void reader_throughput() {
    std::string body;
    const int deltas = 200'000;
    for (int i = 0; i < deltas; ++i) body += delta_event("Wort über Wort ");
    body += "data: {\"type\":\"response.completed\"}\n\n";
    for (std::size_t chunk : {std::size_t(64), std::size_t(1024), std::size_t(16384)}) {
        std::size_t events = 0;
        SseReader reader([&events](std::string) -> std::expected<void, std::string> {
            ++events;
            return {};
        });
        auto start = Clock::now();
        bool done = false;
        // substr shortens the last piece by itself when fewer than chunk bytes are left. The loop
        // ends early once feed returns a value.
        for (std::size_t pos = 0; pos < body.size() && !done; pos += chunk) {
            done = reader.feed(std::string_view(body).substr(pos, chunk)).has_value();
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("stream reader, %5zu-byte chunks: %7.1f MB/s, %9.0f deltas/s (%zu deltas, %.1f MB)\n",
                    chunk, body.size() / seconds / 1e6, events / seconds, events, body.size() / 1e6);
    }
}

// A one-shot server: answers the first request with a stream whose deltas it stamps as they are sent.
class StampingServer {
  public:
    // sent_ gets its full length here, so serve() only overwrites elements and the vector never
    // reallocates under the thread.
    explicit StampingServer(int deltas) : sent_(deltas) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The zeroed address asks for port 0, which lets the kernel pick a free one. Only after
        // bind can getsockname tell which it was.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // The join comes before the close because serve() accepts on this descriptor.
    ~StampingServer() {
        thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return fmt::format("http://127.0.0.1:{}/v1", port_); }
    const std::vector<Clock::time_point>& sent() const { return sent_; }

  private:
    void serve() {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Without TCP_NODELAY the kernel may hold back a small event while earlier data is
        // unacknowledged, and that wait would count as latency.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request;
        char buffer[65536];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, n);
        }
        // MSG_NOSIGNAL turns a client that has hung up into an error return instead of a SIGPIPE
        // that ends the process.
        auto send = [c](std::string_view s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
        // There is no Content-Length, so the end of the connection marks the end of the body.
        send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        // Let the body of the request finish arriving before the stamps start.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (std::size_t i = 0; i < sent_.size(); ++i) {
            std::string event = delta_event(std::to_string(i) + " ");
            // Stamped after the event is built, so the formatting is left out but the send call is
            // counted.
            sent_[i] = Clock::now();
            send(event);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        send("data: {\"type\":\"response.completed\"}\n\n");
        ::shutdown(c, SHUT_WR);
        // Reads until the client closes, since closing a socket with unread bytes can reset the
        // connection and cost the client the end of the stream.
        while (::recv(c, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::vector<Clock::time_point> sent_;
    std::thread thread_;
};

// Pairs the server's stamp i with the i-th delta the sink receives. Both sides use the same steady
// clock in one process, so the two times can be subtracted.
void delta_latency() {
    const int deltas = 500;
    StampingServer server(deltas);
    auto client = build_http_client();
    if (!client) {
        std::printf("no HTTP client: %s\n", client.error().message.c_str());
        return;
    }
    AiState state(server.base_url(), std::move(*client));
    std::vector<Clock::time_point> received;
    received.reserve(deltas);
    AiEventSink sink = [&](std::string json) -> std::expected<void, std::string> {
        // The prefix test counts on "type" being the first key of the event's JSON.
        if (json.starts_with(R"({"type":"delta")")) received.push_back(Clock::now());
        return {};
    };
    AiRequest request{"gpt-5-mini", "low", "", {}, "Frage", std::nullopt};
    run_ai_request(state, sink, KeyedRequest{std::move(request), ApiKey{"sk-bench", KeySource::Environment}});
    // Pairing by index means something only when each delta arrived as one event, so any other
    // count ends without figures.
    if (received.size() != static_cast<std::size_t>(deltas)) {
        std::printf("delta latency: got %zu of %d deltas\n", received.size(), deltas);
        return;
    }
    std::vector<double> micros;
    for (int i = 0; i < deltas; ++i) {
        micros.push_back(std::chrono::duration<double, std::micro>(received[i] - server.sent()[i]).count());
    }
    // With 500 sorted values the median is index 250, p90 index 450 and p99 index 495.
    std::sort(micros.begin(), micros.end());
    std::printf(
        "delta on socket -> event out: median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us (%d deltas)\n",
        micros[deltas / 2], micros[deltas * 9 / 10], micros[deltas * 99 / 100], micros.back(), deltas);
}

}  // namespace

int main() {
    request_body_build();
    reader_throughput();
    delta_latency();
    return 0;
}
