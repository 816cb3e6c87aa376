// The first instance's reader of second-start messages, over its real socket: whatever a peer
// of the same user sends, the instance goes on serving, and it answers "ok" or nothing at all.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/facilities/single_instance.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using shell::facilities::InstanceGuard;

constexpr const char* kIdentifier = "org.varnex.fuzz";

std::filesystem::path& runtime_dir() {
    static std::filesystem::path dir;
    return dir;
}

std::unique_ptr<InstanceGuard>& guard() {
    static std::unique_ptr<InstanceGuard> g;
    return g;
}

void tear_down() {
    guard().reset();
    std::error_code ec;
    std::filesystem::remove_all(runtime_dir(), ec);
}

// Sends the bytes as one second start would, then reads the answer until the instance closes.
std::string hand_over(std::string_view bytes) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (runtime_dir() / (std::string(kIdentifier) + ".sock")).string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    // A runtime folder of this run alone: the user's own instance is never reached.
    std::string dir = (std::filesystem::temp_directory_path() / "varnex-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(dir.data()) != nullptr);
    runtime_dir() = dir;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // Whatever the peer sent, a startup id handed on is bounded and printable.
    auto claimed = InstanceGuard::claim(
        kIdentifier, {},
        [](std::vector<std::string>, std::string, shell::facilities::Activation activation) {
            FUZZ_CHECK(activation.startup_id.size() <= shell::facilities::kMaxStartupId);
            for (const char c : activation.startup_id) FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
        },
        [](std::function<void()> work) { work(); });
    FUZZ_CHECK(claimed && (*claimed)->role() == InstanceGuard::Role::First);
    guard() = std::move(*claimed);
    std::atexit(tear_down);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply = hand_over(fuzz::text(data, size));
    FUZZ_CHECK(reply.empty() || reply == "ok\n");
    return 0;
}
