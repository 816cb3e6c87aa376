// capture_ask and capture_follow_up against a loopback server that answers as the Responses API
// streams: the PNG that reaches the server has the expected size, and a follow-up sends it again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "src/ai/request.hpp"
#include "src/capture/capture_ask.hpp"
#include "tests/support/capture_fakes.hpp"
#include "tests/support/fake_credentials.hpp"

namespace {

using namespace varnex_lib;

// Answers every request with a two-piece stream and keeps the request bodies.
class StreamServer {
  public:
    // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
    // it back for base(). The socket listens before the thread starts, so a client may connect as
    // soon as the constructor returns; its connection waits in the queue until accept.
    StreamServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamServer() {
        stopping_ = true;
        // Shutting the listening socket down wakes a blocked accept, which then fails and ends
        // serve(). Without it the join below could wait forever.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, because the server thread appends to the same vector.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

  private:
    // Takes one connection at a time and one request on each, so bodies_ keeps the order in which
    // the requests were accepted.
    void serve() {
        while (!stopping_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            handle(client);
            close(client);
        }
    }
    // False stands for a closed connection as well as an error; handle() then drops the request
    // without recording it.
    static bool read_more(int fd, std::string& into) {
        char buffer[65536];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    static void send_all(int fd, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client
            // that hung up into an error return, where SIGPIPE would end the whole test process.
            const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void handle(int fd) {
        std::string data;
        std::size_t head_end;
        // Searches all the data again after each read, since the blank line can be split between
        // two reads. The last read may already hold the start of the body.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(fd, data)) return;
        }
        std::string head = data.substr(0, head_end);
        // Header names are case-insensitive, so the head is lowered for the searches below. It is
        // a copy; the body keeps its case, which Base64 needs.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = head.find("content-length:");
        // 15 is the length of "content-length:"; stoul skips the blank after it and stops at the
        // line end. Without the header the length is 0 and no more of the body is awaited.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
        // A client that sends this header may hold the body back until it gets the interim answer,
        // so this has to go out before the body is read.
        if (head.find("expect: 100-continue") != std::string::npos)
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        std::string body = data.substr(head_end + 4);
        while (body.size() < length) {
            if (!read_more(fd, body)) return;
        }
        {
            // The body is recorded before the answer goes out, so a caller that has seen the end
            // of the stream finds it in bodies().
            std::lock_guard lock(mutex_);
            bodies_.push_back(body);
        }
        // No Content-Length is sent: the end of the body is the close in serve(). The two deltas
        // join to "Ein Bild", the text the test expects in the final event.
        send_all(fd,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                 "event: response.output_text.delta\ndata: "
                 "{\"type\":\"response.output_text.delta\",\"delta\":\"Ein \"}\n\n"
                 "event: response.output_text.delta\ndata: "
                 "{\"type\":\"response.output_text.delta\",\"delta\":\"Bild\"}\n\n"
                 "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{}}\n\n");
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
};

// The Base64 of the PNG data address inside a request body.
std::string image_base64(const std::string& body) {
    const std::string marker = "data:image/png;base64,";
    const auto start = body.find(marker);
    if (start == std::string::npos) return {};
    // The quote that ends the JSON string also ends the Base64, whose alphabet has no quote. With
    // the marker at 10 and the quote at 36, the 22 characters of the marker leave 36 - 10 - 22 = 4
    // characters of data.
    const auto end = body.find('"', start);
    return body.substr(start + marker.size(), end - start - marker.size());
}

// Reads only the PNG header, through libpng's simplified API. Freeing the image releases the
// reader but leaves width and height in the struct. Data that is no PNG gives {0, 0}, which fails
// the size check.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {0, 0};
    png_image_free(&image);
    return {image.width, image.height};
}

TEST(CaptureAskLoopback, TheServerGetsTheScaledRegionAndAFollowUpResendsIt) {
    platform::set_credential_store(std::make_shared<varnex_test::FakeCredentialStore>());
    setenv("OPENAI_API_KEY", "sk-loopback-capture", 1);
    StreamServer server;
    auto client = ai::build_http_client();
    ASSERT_TRUE(client);
    ai::AiState state(server.base(), *client);
    varnex_test::FakeHost host;
    host.captures.store_capture(
        std::make_shared<const image::RgbaImage>(varnex_test::gradient_image(3000, 1600)), 1,
        {0, 0, 3000, 1600});

    std::mutex mutex;
    std::vector<nlohmann::json> events;
    // One sink serves all three requests, so events.back() is the last event of the request that
    // has just returned.
    ai::AiEventSink sink = [&](std::string json) -> std::expected<void, std::string> {
        std::lock_guard lock(mutex);
        events.push_back(nlohmann::json::parse(json));
        return {};
    };
    capture::capture_ask(host, state,
                         {1, capture::Rect{100, 50, 2560, 1440}, "gpt-test", "low", "Beschreibe."}, sink);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "done") << events.back().dump();
    EXPECT_EQ(events.back()["text"], "Ein Bild");

    capture::capture_follow_up(
        host.captures, state,
        {1, "gpt-test", "low", "Beschreibe.", {{std::nullopt, "Ein Bild"}}, "Und links?"}, sink);
    EXPECT_EQ(events.back()["type"], "done") << events.back().dump();
    // With no earlier turn the question and the image go in one message; the blanks the page kept
    // are trimmed there.
    capture::capture_follow_up(host.captures, state,
                               {1, "gpt-test", "low", "Beschreibe.", {}, "  Und rechts? "}, sink);
    EXPECT_EQ(events.back()["type"], "done") << events.back().dump();

    const auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    const std::string first = image_base64(bodies[0]);
    auto png = ai::base64_decode(first);
    ASSERT_TRUE(png) << png.error();
    // The region is 2560 wide and is scaled to 1568, a factor of 0.6125; 1440 * 0.6125 = 882 keeps
    // the proportions.
    EXPECT_EQ(png_size(*png), (std::pair<std::uint32_t, std::uint32_t>{1568, 882}));
    // Equal Base64 means the follow-up sent the same PNG byte for byte, still cut to the region
    // and scaled, though its request names no region.
    EXPECT_EQ(image_base64(bodies[1]), first);
    EXPECT_NE(bodies[1].find("Und links?"), std::string::npos);
    EXPECT_EQ(image_base64(bodies[2]), first);
    const auto alone = nlohmann::json::parse(bodies[2]);
    ASSERT_EQ(alone["input"].size(), 1u) << bodies[2];
    const auto& content = alone["input"][0]["content"];
    ASSERT_EQ(content.size(), 2u) << bodies[2];
    EXPECT_EQ(content[0], (nlohmann::json{{"text", "Und rechts?"}, {"type", "input_text"}}));
    EXPECT_EQ(content[1]["type"], "input_image");

    unsetenv("OPENAI_API_KEY");
    platform::set_credential_store(nullptr);
}

}  // namespace
