#pragma once
// A small HTTPS server on 127.0.0.1 for the updater tests, with a certificate made at test time and
// trusted only by the client that is handed its file. Each connection carries one GET; replies come
// from a table of paths filled by the test.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace varnex_test {

// A self-signed certificate for 127.0.0.1 made with the openssl tool.
struct TestCertificate {
    std::filesystem::path certificate;  // also the CA file the client trusts
    std::filesystem::path private_key;
    static TestCertificate make(const std::filesystem::path& dir);
};

class HttpsServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        bool announce_length = true;  // without it the body ends with the connection
        // A Content-Length other than the body's size (the body is sent all the same).
        std::optional<std::uint64_t> announced_length;
        // The body one byte at a time with this pause before each: a slow server.
        std::chrono::milliseconds pace{0};
        // A Location header, for a redirect.
        std::string location;
        // After this many bytes of the body nothing more is sent until the client hangs up.
        std::optional<std::size_t> stall_after;
    };

    explicit HttpsServer(const TestCertificate& certificate);
    // The same server speaking plain HTTP, as a server an update must never be taken from.
    static std::unique_ptr<HttpsServer> plain();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void serve(const std::string& path, Reply reply);
    std::string url(const std::string& path) const;
    int requests(const std::string& path) const;

  private:
    HttpsServer();
    void run();
    void answer(int client);
    void start();

    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> counts_;
    std::thread thread_;
};

// Accepts connections (the kernel does, through the backlog) and never says a word.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    std::string url(const std::string& path) const;

  private:
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace varnex_test
