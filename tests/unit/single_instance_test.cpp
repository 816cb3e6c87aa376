#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "shell/facilities/single_instance.hpp"

namespace {

using shell::facilities::InstanceGuard;

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("varnex-si-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        old_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::string old_;
};

struct Handover {
    std::promise<std::pair<std::vector<std::string>, std::string>> got;
    shell::facilities::SecondInstanceCallback callback() {
        return [this](std::vector<std::string> args, std::string cwd) {
            got.set_value({std::move(args), cwd});
        };
    }
};

shell::facilities::PostToMain run_now() {
    return [](std::function<void()> fn) { fn(); };
}

TEST_F(SingleInstance, SecondStartHandsArgumentsAndFolderToTheFirst) {
    // A socket file left behind by a crashed run does not stop the next first start.
    std::ofstream(dir_ / "app.test.sock") << "stale";
    Handover handover;
    auto first = InstanceGuard::claim("app.test", {"varnex"}, handover.callback(), run_now());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->role(), InstanceGuard::Role::First);

    auto second = InstanceGuard::claim("app.test", {"varnex", "--x", "ü"}, {}, run_now());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)->role(), InstanceGuard::Role::Second);

    auto future = handover.got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    auto [args, cwd] = future.get();
    EXPECT_EQ(args, (std::vector<std::string>{"varnex", "--x", "ü"}));
    EXPECT_EQ(cwd, std::filesystem::current_path().string());
    // Only the owner may reach the socket.
    EXPECT_EQ(
        std::filesystem::status(dir_ / "app.test.sock").permissions() & std::filesystem::perms::others_all,
        std::filesystem::perms::none);
}

TEST_F(SingleInstance, MalformedMessagesAreIgnoredAndTheGuardKeepsServing) {
    Handover handover;
    auto first = InstanceGuard::claim("app.test", {}, handover.callback(), run_now());
    ASSERT_TRUE(first);
    for (std::string junk :
         {std::string("not json"), std::string("{\"args\":1,\"cwd\":\"/\"}"), std::string(2 << 20, 'x')}) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir_ / "app.test.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        (void)!send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char c;
        while (read(fd, &c, 1) > 0) {
        }
        close(fd);
    }
    auto second = InstanceGuard::claim("app.test", {"again"}, {}, run_now());
    ASSERT_TRUE(second) << second.error();
    auto future = handover.got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(future.get().first, std::vector<std::string>{"again"});
}

TEST_F(SingleInstance, AFolderOthersCanEnterIsNotUsed) {
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    auto dir = shell::facilities::user_runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_NE(*dir, dir_);
    EXPECT_EQ(std::filesystem::status(*dir).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

}  // namespace
