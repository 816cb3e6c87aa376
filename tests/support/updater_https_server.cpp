/*
 * Runs a scripted HTTP or HTTPS responder on a background thread bound to loopback. The listener
 * and a wake pipe are opened before the thread starts; the thread then takes one connection at a
 * time, counts the requested path, looks up its reply, sends it and closes the socket. The reply
 * table and the counters are shared with the test thread under one mutex, which is not held while
 * sending. A byte on the pipe ends the loop, and the destructor joins the thread before it
 * releases what the thread used. A second server without a thread listens and leaves its clients
 * waiting.
 */
#include "tests/support/updater_https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/updater_fixtures.hpp"

namespace varnex_test {
namespace {

// Binds to port 0, left by the zeroed address, so the kernel picks a free port, then reads the
// choice back with getsockname. The caller owns the returned descriptor.
int listen_on_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// An empty string succeeds without touching the connection; a result of zero or less ends the
// attempt and tells the caller to stop sending.
bool write_all(SSL* ssl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TestCertificate TestCertificate::make(const std::filesystem::path& dir) {
    TestCertificate made{dir / "server.crt", dir / "server.key"};
    // Clients connect by number, so the certificate names the IP address in subjectAltName. -nodes
    // leaves the key unencrypted, which lets the server load it without a passphrase.
    auto command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        made.private_key.string() + "' -out '" + made.certificate.string() + "' 2>/dev/null";
    if (run_command(command) != 0) throw std::runtime_error("openssl could not make the test certificate");
    return made;
}

HttpsServer::HttpsServer(const TestCertificate& certificate) {
    // A client that gives up mid-body must end that reply, not the test.
    ::signal(SIGPIPE, SIG_IGN);
    auto* context = SSL_CTX_new(TLS_server_method());
    if (!context ||
        SSL_CTX_use_certificate_file(context, certificate.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificate.private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (context) SSL_CTX_free(context);
        throw std::runtime_error("test server cannot load its certificate");
    }
    // Stored before start() because the new thread reads context_ to choose between TLS and plain
    // text. A certificate that fails to load has thrown by now, with no socket or thread to undo.
    context_ = context;
    start();
}

// context_ stays null here, which makes answer() skip the handshake and url() return an http
// address.
HttpsServer::HttpsServer() {
    ::signal(SIGPIPE, SIG_IGN);
    start();
}

std::unique_ptr<HttpsServer> HttpsServer::plain() {
    // std::make_unique cannot reach the private constructor, hence the direct new.
    return std::unique_ptr<HttpsServer>(new HttpsServer());
}

void HttpsServer::start() {
    listener_ = listen_on_loopback(port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The thread comes last because run() polls the listener and the pipe as soon as it begins.
    thread_ = std::thread([this] { run(); });
}

HttpsServer::~HttpsServer() {
    // The byte wakes the untimed poll in run(). A reply in progress is finished first, and the
    // descriptors stay open until the join because the thread may still be using them.
    char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
    if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void HttpsServer::serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    // Storing a path again replaces its reply for later requests; one already being sent works
    // from its own copy.
    replies_[path] = std::move(reply);
}

std::string HttpsServer::url(const std::string& path) const {
    return (context_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

int HttpsServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Paths without a stored reply are counted too, since answer() counts before it looks up.
    // find() leaves the map unchanged for a path that was not requested.
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void HttpsServer::run() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before the listener, so a client already waiting does not delay shutdown.
        if (fds[1].revents) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

namespace {

// One connection, over TLS or plain.
struct Connection {
    SSL* ssl = nullptr;
    int fd = -1;
    int read(char* buffer, int size) const {
        return ssl ? SSL_read(ssl, buffer, size) : ::read(fd, buffer, size);
    }
    bool write(const std::string& data) const {
        if (ssl) return write_all(ssl, data);
        std::size_t done = 0;
        while (done < data.size()) {
            // A plain write may take just part of the data, so the loop goes on from the first
            // unsent byte.
            auto n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

}  // namespace

void HttpsServer::answer(int client) {
    SSL* ssl = nullptr;
    if (context_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(ssl, client);
        // A failed handshake, such as a client refusing the certificate, ends here without being
        // counted as a request.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    Connection connection{ssl, client};
    std::string request;
    char buffer[4096];
    // The header may arrive in pieces, so reading goes on to the blank line. If the peer stops
    // early, what has arrived is still parsed and counted.
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = connection.read(buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    auto first_space = request.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from
    // position 4: "/a".
    auto second_space = request.find(' ', first_space + 1);
    std::string path = first_space == std::string::npos
                           ? ""
                           : request.substr(first_space + 1, second_space - first_space - 1);
    Reply reply{404, "not found"};
    {
        std::lock_guard lock(mutex_);
        ++counts_[path];
        // The reply is copied so that a slow or stalled send does not hold the lock and block
        // serve() or requests().
        if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                       "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    if (reply.announce_length) {
        head +=
            "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n";
    }
    head += "\r\n";
    std::string_view body = reply.body;
    // substr stops at the end of the body, so a stall point beyond it sends the whole body and
    // then stalls.
    if (reply.stall_after) body = body.substr(0, *reply.stall_after);
    if (connection.write(head)) {
        if (reply.pace.count() == 0) {
            connection.write(std::string(body));
        } else {
            for (char byte : body) {
                std::this_thread::sleep_for(reply.pace);
                if (!connection.write(std::string(1, byte))) break;  // the client gave up
            }
        }
    }
    if (reply.stall_after) {
        // Silent until the client gives up (it closes, and the socket turns readable) or 30 s pass.
        pollfd wait{client, POLLIN, 0};
        ::poll(&wait, 1, 30'000);
    }
    if (ssl) {
        // Sends the TLS closing notice before run() closes the socket, so a client reading a body
        // without a Content-Length can tell its end from a cut connection.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

// With no accept call, a client can connect and send its TLS greeting but gets no bytes back, so
// its own timeout has to end the wait.
SilentServer::SilentServer() {
    listener_ = listen_on_loopback(port_);
}
SilentServer::~SilentServer() {
    ::close(listener_);
}
std::string SilentServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace varnex_test
