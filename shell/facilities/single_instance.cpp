#include "shell/facilities/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "shell/json_reader.hpp"

namespace shell::facilities {
namespace {

constexpr std::string_view kTarget = "shell::single_instance";
// A hand-over is a few arguments and a folder; anything longer is not one of ours.
constexpr std::size_t kMaxMessage = 1 << 20;
// A second start writes its whole message as soon as it is connected, so a client that has not
// finished within this time is not one; it loses its place.
constexpr std::chrono::milliseconds kClientTime{1000};
// Clients served at once. A further one takes the place of the oldest, so silent connections
// cannot keep a real second start out; together with kMaxMessage this bounds what is held.
constexpr std::size_t kMaxClients = 16;
// Everything a second start does (reaching the socket of a first instance that may still be
// binding it, handing over, hearing the answer) happens within this time.
constexpr std::chrono::milliseconds kHandOverTime{3000};

std::string errno_text(std::string_view what) {
    return fmt::format("{}: {}", what, std::strerror(errno));
}

bool private_dir_of_user(const std::filesystem::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(addr.sun_path)) {
        return std::unexpected(fmt::format("socket path too long: {}", path.string()));
    }
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

int millis_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on fd until the deadline; false when the time is up or polling fails.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        int left = millis_until(deadline);
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Reads from a non-blocking socket until the peer closes its side, the limit is passed, or the
// deadline is reached.
std::optional<std::string> read_all(int fd, std::chrono::steady_clock::time_point deadline,
                                    std::size_t limit) {
    std::string data;
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
            continue;
        }
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > limit) return std::nullopt;
    }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Connects a non-blocking socket. A full queue of the listening side (EAGAIN) and a socket that
// is not bound yet are worth another try; the caller decides until when.
enum class Connect { Done, Retry, Failed };
Connect connect_once(int fd, const sockaddr_un& addr, std::chrono::steady_clock::time_point deadline) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return Connect::Done;
    if (errno == EAGAIN || errno == ENOENT || errno == ECONNREFUSED || errno == EINTR) return Connect::Retry;
    if (errno != EINPROGRESS) return Connect::Failed;
    if (!wait_for(fd, POLLOUT, deadline)) return Connect::Retry;
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Connect::Failed;
    if (err == 0) return Connect::Done;
    errno = err;
    return (err == EAGAIN || err == ECONNREFUSED) ? Connect::Retry : Connect::Failed;
}

// The lock file names the process holding it, for the log of a start that meets it.
void write_lock_holder(int fd) {
    std::string pid = fmt::format("{}\n", getpid());
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
}

// " (process N)" as the lock file names it, or nothing.
std::string lock_holder(int fd) {
    char buf[24] = {};
    ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    if (n <= 0) return {};
    std::string_view text(buf, static_cast<std::size_t>(n));
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.empty() || text.size() > 10 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return fmt::format(" (process {})", text);
}

// The startup notification's id, in the form that the window system passes on unquoted.
bool usable_startup_id(const std::string& id) {
    return !id.empty() && id.size() <= kMaxStartupId &&
           std::ranges::all_of(id, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string current_dir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_runtime_dir() {
    if (const char* env = std::getenv("XDG_RUNTIME_DIR"); env && *env) {
        std::filesystem::path dir(env);
        if (private_dir_of_user(dir)) return dir;
    }
    // Not the temporary folder: there any other user could make the name first. Below the
    // user's own state folder only the user (or whoever already owns the home) can.
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return std::unexpected(
            std::string("no runtime folder: neither XDG_RUNTIME_DIR, XDG_STATE_HOME nor HOME is set"));
    }
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", base.string(), ec.message()));
    std::filesystem::path dir = base / "varnex-runtime";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(dir.string()));
    if (!private_dir_of_user(dir)) {
        return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
    }
    return dir;
}

Activation read_activation(const nlohmann::json& message) {
    Activation activation;
    if (!message.is_object()) return activation;
    const auto found = message.find("activation");
    if (found == message.end() || !found->is_object()) return activation;
    if (const auto time = found->find("userTime");
        time != found->end() && time->is_number_unsigned() && time->get<std::uint64_t>() <= 0xffffffffu)
        activation.user_time = static_cast<std::uint32_t>(time->get<std::uint64_t>());
    if (const auto id = found->find("startupId"); id != found->end() && id->is_string()) {
        std::string text = id->get<std::string>();
        if (usable_startup_id(text)) activation.startup_id = std::move(text);
    }
    return activation;
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

struct InstanceGuard::Impl {
    Role role = Role::First;
    std::string reason;
    int lock_fd = -1;
    int listen_fd = -1;
    int wake_fd = -1;
    std::filesystem::path socket_path;
    std::thread server;
    SecondInstanceCallback callback;
    PostToMain post;

    ~Impl() {
        if (server.joinable()) {
            std::uint64_t one = 1;
            (void)!write(wake_fd, &one, sizeof(one));
            server.join();
        }
        if (listen_fd >= 0) {
            close(listen_fd);
            std::error_code ec;
            std::filesystem::remove(socket_path, ec);
        }
        if (wake_fd >= 0) close(wake_fd);
        if (lock_fd >= 0) close(lock_fd);
    }

    struct Client {
        int fd;
        std::chrono::steady_clock::time_point deadline;
        std::string data;
    };

    // One thread serves every client at once: each has its own deadline, so no client, silent
    // or slow, holds up the others.
    void serve() {
        std::vector<Client> clients;
        std::vector<pollfd> fds;
        while (true) {
            auto now = std::chrono::steady_clock::now();
            std::erase_if(clients, [&](Client& c) {
                if (c.deadline > now) return false;
                close(c.fd);
                return true;
            });
            fds.assign({{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}});
            int timeout = -1;
            for (const Client& c : clients) {
                fds.push_back({c.fd, POLLIN, 0});
                int left = std::max(1, millis_until(c.deadline));
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
            int r = poll(fds.data(), fds.size(), timeout);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (fds[1].revents & POLLIN)) break;
            // Clients first: the listening socket may add and move entries.
            std::vector<int> done;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents && !advance(clients[i - 2])) done.push_back(clients[i - 2].fd);
            }
            std::erase_if(clients, [&](Client& c) {
                if (std::ranges::find(done, c.fd) == done.end()) return false;
                close(c.fd);
                return true;
            });
            if (fds[0].revents & POLLIN) accept_clients(clients);
        }
        for (Client& c : clients) close(c.fd);
    }

    void accept_clients(std::vector<Client>& clients) {
        // Bounded per round, so a flood of connections cannot starve the clients already taken.
        for (std::size_t round = 0; round < kMaxClients; ++round) {
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            if (!same_user(fd)) {
                varnex::log::warn(kTarget, "refused a second start from another user");
                close(fd);
                continue;
            }
            Client client{fd, std::chrono::steady_clock::now() + kClientTime, {}};
            // A second start has usually written everything before it is accepted.
            if (!advance(client)) {
                close(fd);
                continue;
            }
            if (clients.size() >= kMaxClients) {
                close(clients.front().fd);
                clients.erase(clients.begin());
            }
            clients.push_back(std::move(client));
        }
    }

    // Reads what the client has sent so far; false once the client is finished with (handled,
    // malformed, too long or gone).
    bool advance(Client& client) {
        char buf[4096];
        while (true) {
            ssize_t n = read(client.fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n < 0) return false;
            if (n == 0) break;
            client.data.append(buf, static_cast<std::size_t>(n));
            if (client.data.size() > kMaxMessage) {
                varnex::log::warn(kTarget, "ignored a second-start message of over {} bytes", kMaxMessage);
                return false;
            }
        }
        try {
            handle(client.fd, client.data);
        } catch (...) {
            varnex::log::error(kTarget, "second start could not be handled");
        }
        return false;
    }

    void handle(int client, const std::string& data) {
        const auto msg = read_json(data).value_or(nlohmann::json());
        if (!msg.is_object() || !msg.contains("args") || !msg["args"].is_array() || !msg.contains("cwd") ||
            !msg["cwd"].is_string()) {
            varnex::log::warn(kTarget, "ignored a malformed second-start message");
            return;
        }
        std::vector<std::string> args;
        for (auto& a : msg["args"]) {
            if (a.is_string()) args.push_back(a.get<std::string>());
        }
        std::string cwd = msg["cwd"].get<std::string>();
        Activation activation = read_activation(msg);
        // The peer is waiting for these three bytes with an empty buffer: they never block.
        (void)write_all(client, "ok\n", std::chrono::steady_clock::now());
        if (callback && post) {
            post([cb = callback, args = std::move(args), cwd = std::move(cwd),
                  activation = std::move(activation)]() mutable {
                cb(std::move(args), std::move(cwd), std::move(activation));
            });
        }
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::~InstanceGuard() = default;
InstanceGuard::Role InstanceGuard::role() const {
    return impl_->role;
}

std::expected<std::unique_ptr<InstanceGuard>, std::string> InstanceGuard::claim(
    const std::string& identifier, const std::vector<std::string>& args, SecondInstanceCallback callback,
    PostToMain post, const std::function<Activation()>& activation) {
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
        identifier == "..") {
        return std::unexpected(fmt::format("unusable instance name \"{}\"", identifier));
    }
    auto dir = user_runtime_dir();
    if (!dir) return std::unexpected(dir.error());
    auto impl = std::make_unique<Impl>();
    impl->callback = std::move(callback);
    impl->post = std::move(post);
    impl->socket_path = *dir / (identifier + ".sock");
    auto addr = socket_address(impl->socket_path);
    if (!addr) return std::unexpected(addr.error());
    auto lock_path = *dir / (identifier + ".lock");

    impl->lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (impl->lock_fd < 0) return std::unexpected(errno_text(lock_path.string()));

    if (flock(impl->lock_fd, LOCK_EX | LOCK_NB) == 0) {
        // First instance. A socket file left by a crashed run is stale: the lock proves it.
        unlink(impl->socket_path.c_str());
        impl->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (impl->listen_fd < 0) return std::unexpected(errno_text("socket"));
        mode_t old = umask(0077);
        int bound = bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
        umask(old);
        if (bound != 0 || listen(impl->listen_fd, 64) != 0) {
            return std::unexpected(errno_text(impl->socket_path.string()));
        }
        impl->wake_fd = eventfd(0, EFD_CLOEXEC);
        if (impl->wake_fd < 0) return std::unexpected(errno_text("eventfd"));
        write_lock_holder(impl->lock_fd);
        impl->server = std::thread([raw = impl.get()] { raw->serve(); });
        return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl)));
    }
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text(lock_path.string()));

    // Another process holds the lock, so it is alive: whatever follows, this start is not a
    // further instance. The first may still be binding its socket, or be too busy to answer.
    auto unanswered = [&](std::string why) {
        impl->role = Role::Unanswered;
        impl->reason = fmt::format("the instance{} holding {} did not take this start over: {}",
                                   lock_holder(impl->lock_fd), lock_path.string(), why);
        return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl)));
    };
    nlohmann::json msg = {{"args", args}, {"cwd", current_dir()}};
    if (activation) {
        const Activation handed = activation();
        nlohmann::json part = nlohmann::json::object();
        if (handed.user_time != 0) part["userTime"] = handed.user_time;
        if (usable_startup_id(handed.startup_id)) part["startupId"] = handed.startup_id;
        if (!part.empty()) msg["activation"] = std::move(part);
    }
    std::string payload = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto deadline = std::chrono::steady_clock::now() + kHandOverTime;
    std::string last_error = "no answer in time";
    while (true) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return unanswered(errno_text("socket"));
        Connect connected = connect_once(fd, *addr, deadline);
        if (connected == Connect::Done) {
            if (!same_user(fd)) {
                close(fd);
                return unanswered("the socket belongs to another user");
            }
            bool sent = write_all(fd, payload, deadline) && shutdown(fd, SHUT_WR) == 0;
            auto reply = sent ? read_all(fd, deadline, 64) : std::nullopt;
            close(fd);
            if (!reply || *reply != "ok\n") return unanswered("no answer to the hand-over");
            impl->role = Role::Second;
            return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl)));
        }
        last_error = errno_text(impl->socket_path.string());
        close(fd);
        if (connected == Connect::Failed) return unanswered(last_error);
        if (millis_until(deadline) <= 50) return unanswered(last_error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

const std::string& InstanceGuard::reason() const {
    return impl_->reason;
}

}  // namespace shell::facilities
