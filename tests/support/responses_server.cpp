/*
 * Plays scripted HTTP responses over loopback sockets, with one thread that accepts and one thread
 * for each connection. A connection thread reads a single request, records it, takes the next
 * script from the queue, carries out its steps and closes the socket. The threads and the test
 * share the scripts, recorded requests, counters and open descriptors under mutex_; cv_ wakes a
 * test that waits for a count as well as a connection that sits in a step. Destruction sets
 * stopping_, shuts the sockets down to end blocked calls, then joins the threads. Two helpers at
 * the end provide ports that refuse or ignore connections.
 */
#include "tests/support/responses_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace varnex_test {

namespace {

// send may take only part of the data, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL makes a client that has left show up as a false result; without it SIGPIPE could
// end the whole test process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Binds but does not listen, which is left to the caller along with closing the descriptor. Port 0
// lets the kernel pick a free port, and getsockname reads back which one it was.
int listen_loopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// With a repeated header the first one received wins. An empty value and a missing header both
// give "", so has_header is the way to tell them apart.
std::string ResponsesServer::Recorded::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (lower(n) == lower(name)) return v;
    }
    return "";
}

bool ResponsesServer::Recorded::has_header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (lower(n) == lower(name)) return true;
    }
    return false;
}

// The thread starts last, once listener_ is bound and listening, since accept_loop uses it at
// once.
ResponsesServer::ResponsesServer() {
    listener_ = listen_loopback(&port_);
    if (::listen(listener_, 16) != 0) throw std::runtime_error("listen failed");
    acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set before any socket is shut down, so every thread woken by a shutdown finds it
// set. The listener is closed only after the acceptor has been joined; closed earlier, its number
// could be reused while accept4 still works on it.
ResponsesServer::~ResponsesServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    // The threads are moved out under the lock and joined without it: each connection thread takes
    // mutex_ to remove its descriptor before it ends, so joining with the lock held would
    // deadlock.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
}

std::string ResponsesServer::base_url() const {
    return fmt::format("http://127.0.0.1:{}/v1", port_);
}

void ResponsesServer::push(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

// Counts up instead of setting a flag: one call ends every hold waiting at that moment, and a
// later hold waits for a further call.
void ResponsesServer::release() {
    {
        std::lock_guard lock(mutex_);
        ++released_;
    }
    cv_.notify_all();
}

std::vector<ResponsesServer::Recorded> ResponsesServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// A request is counted once its body has been read and before its response starts, so true does
// not mean that it was answered.
bool ResponsesServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool ResponsesServer::wait_for_hangups(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return hangups_ >= count; });
}

// An object with type "x" gives "event: x", then "data: " with the JSON, then a blank line. dump()
// without an indent escapes line breaks inside strings, so the JSON always fits on one data line.
// Data without a type gets an empty event name.
std::string ResponsesServer::event(const nlohmann::json& data, bool crlf) {
    const char* eol = crlf ? "\r\n" : "\n";
    std::string type = data.is_object() && data.contains("type") ? data["type"].get<std::string>() : "";
    return fmt::format("event: {}{}data: {}{}{}", type, eol, data.dump(), eol, eol);
}

std::string ResponsesServer::delta(std::string_view text, bool crlf) {
    return event({{"type", "response.output_text.delta"}, {"delta", std::string(text)}}, crlf);
}

std::string ResponsesServer::completed(bool crlf) {
    return event({{"type", "response.completed"}, {"response", {{"status", "completed"}}}}, crlf);
}

void ResponsesServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // The lock is held from the check of stopping_ until the thread is stored. A connection is
        // therefore either listed in time for the destructor to shut it down and join it, or
        // closed here.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] {
            // An exception that left the thread would terminate the process. std::stoul in serve
            // throws on a Content-Length that is not a number, for instance; that ends just this
            // connection.
            try {
                serve(fd);
            } catch (...) {
            }
            // The descriptor leaves the list and is closed under one lock, so the destructor
            // cannot shut down a number that already belongs to another socket.
            std::lock_guard lock(mutex_);
            std::erase(open_fds_, fd);
            ::close(fd);
        });
    }
}

// Waits out a pause, a hold or silence; false when the server stops or the client left.
bool ResponsesServer::wait_step(int fd, const Step& step) {
    using namespace std::chrono;
    // Hold and Silence have no length of their own and are capped at an hour.
    auto deadline = steady_clock::now() + (step.kind == Step::Kind::Pause ? step.pause : hours(1));
    std::uint64_t released_at;
    {
        std::lock_guard lock(mutex_);
        released_at = released_;
    }
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stopping_) return false;
            if (step.kind == Step::Kind::Hold && released_ > released_at) return true;
            if (steady_clock::now() >= deadline) return true;
            // cv_ reports a release or a stop but nothing about the socket, so the wait is cut
            // into 20 ms slices with a look at the client after each.
            cv_.wait_for(lock, milliseconds(20));
        }
        // A client that closed its end shows as readable with nothing to read.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char c;
            // MSG_PEEK leaves a byte that did arrive in the socket; a client that sends more data
            // has not hung up.
            if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                {
                    std::lock_guard lock(mutex_);
                    ++hangups_;
                }
                cv_.notify_all();
                return false;
            }
        }
    }
}

void ResponsesServer::serve(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t head_end;
    // One recv may bring part of the head, or the head and the start of the body, so data is
    // searched again after each read.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    Recorded request;
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The target lies between the first and the last space: in "POST /v1/responses HTTP/1.1" these
    // are at 4 and 18, which leaves 13 characters from position 5.
    std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
    request.method = std::string(request_line.substr(0, sp1));
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t content_length = 0;
    // Without headers line_end is npos and npos + 2 wraps round to 1, so the check of line_end is
    // what keeps the loop from running.
    for (std::size_t pos = line_end + 2; pos < head.size() && line_end != std::string_view::npos;) {
        std::size_t next = head.find("\r\n", pos);
        std::string_view line =
            head.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(trim(line.substr(0, colon)));
            std::string value(trim(line.substr(colon + 1)));
            if (lower(name) == "content-length") content_length = std::stoul(value);
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        if (next == std::string_view::npos) break;
        pos = next + 2;
    }
    request.body = data.substr(head_end + 4);
    // The body starts with what came along with the head; without a Content-Length it stays at
    // that.
    while (request.body.size() < content_length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }

    Script script;
    bool scripted = false;
    {
        // Recording the request and taking its script under one lock keeps the two in step when
        // clients connect at the same time: the third request recorded gets the third script
        // pushed.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
            scripted = true;
        }
    }
    cv_.notify_all();
    if (!scripted) script = Script{500, "text/plain", false, {send("no script for this request")}};

    std::string head_out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nConnection: close\r\n",
                                       script.status, reason(script.status), script.content_type);
    head_out += script.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n";
    if (!send_all(fd, head_out)) return;
    for (const Step& step : script.steps) {
        switch (step.kind) {
            case Step::Kind::Send: {
                // A chunk of size 0 marks the end of a chunked body, so an empty step must send
                // nothing.
                if (step.bytes.empty()) break;
                // Chunk sizes are hexadecimal: 16 bytes go out as "10", a line end, the bytes and
                // another line end.
                std::string out = script.chunked
                                      ? fmt::format("{:x}\r\n{}\r\n", step.bytes.size(), step.bytes)
                                      : step.bytes;
                if (!send_all(fd, out)) return;
                break;
            }
            case Step::Kind::Pause:
            case Step::Kind::Hold:
            case Step::Kind::Silence:
                if (!wait_step(fd, step)) return;
                if (step.kind == Step::Kind::Silence) return;
                break;
            case Step::Kind::Reset: {
                // Lingering for zero seconds makes the close in accept_loop's thread send a reset
                // in place of the normal end.
                linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                return;
            }
        }
    }
    // Reached only when the steps ran through. A reset, silence or failed send returns earlier, so
    // the client sees a chunked body without its end.
    if (script.chunked) send_all(fd, "0\r\n\r\n");
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes away.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 2000);
}

// The socket was bound but never listened, so once it is closed a connection to this port is
// refused, as long as nothing else takes the number.
int closed_loopback_port() {
    int port = 0;
    int fd = listen_loopback(&port);
    ::close(fd);
    return port;
}

UnansweredPort::UnansweredPort() {
    const int listener = listen_loopback(&port_);
    fds_.push_back(listener);
    // A backlog of 0 queues one finished handshake; the connection that fills it is kept open.
    if (::listen(listener, 0) != 0) throw std::runtime_error("listen failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    // The first connection fills the queue and the second meets it full. Both are non-blocking, as
    // connect would otherwise hang on the second.
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        fds_.push_back(fd);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // The first handshake ends at once on loopback; wait for it so the queue is full for sure.
    pollfd first{fds_[1], POLLOUT, 0};
    // fds_[0] is the listener, so fds_[1] is the first connection; it turns writable when its
    // handshake is done.
    if (::poll(&first, 1, 5000) != 1) throw std::runtime_error("the filling connection was not made");
}

UnansweredPort::~UnansweredPort() {
    for (int fd : fds_) ::close(fd);
}

}  // namespace varnex_test
