#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/facilities/process.hpp"

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The restarted program must not meet the old one: it starts only once the old process is gone.
TEST(Process, StartAfterExitWaitsForTheOldProcess) {
    auto dir = std::filesystem::temp_directory_path() / ("varnex-process-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto started = dir / "started";
    auto ended = dir / "ended";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = shell::facilities::start_after_exit(
            "/bin/sh", {"sh", "-c", "date +%s%N > " + started.string(), "restarted"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(ended) << now_ns();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < 100 && !std::filesystem::exists(started); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::int64_t start_time = 0, end_time = 0;
    std::ifstream(started) >> start_time;
    std::ifstream(ended) >> end_time;
    ASSERT_GT(start_time, 0) << "the program was not started again";
    EXPECT_GT(start_time, end_time);
    std::filesystem::remove_all(dir);
}
