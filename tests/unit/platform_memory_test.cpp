// A capture's large buffers go back to the system once freed, whichever thread freed them, and
// in the processes that the program starts as well.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/memory.hpp"

namespace {

// Free bytes that the allocator keeps in its arenas instead of giving them back.
std::size_t kept_free_bytes() {
    return mallinfo2().fordblks;
}

void fill_and_free(std::size_t size) {
    void* buffer = std::malloc(size);
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 0x5a, size);
    // Keeps the compiler from leaving out an allocation whose bytes nobody reads.
    asm volatile("" : : "r"(buffer) : "memory");
    std::free(buffer);
}

// Run as a process started by the test below: frees screenshot-sized buffers the way a page's
// image decoding does, with the allocator's settings as the process found them at its start, and
// ends before the tests with 0 when none of them stayed with the allocator.
constexpr const char* kStartedSwitch = "VARNEX_TEST_STARTED_PROCESS";
[[maybe_unused]] const bool started_process_checked = [] {
    if (!std::getenv(kStartedSwitch)) return false;
    const std::size_t before = kept_free_bytes();
    for (int image = 0; image < 3; ++image) fill_and_free(1920 * 1080 * 4);
    _exit(kept_free_bytes() < before + 512 * 1024 ? 0 : 1);
}();

TEST(ProcessMemory, ImageSizedBuffersFreedOnAWorkerAreNotKept) {
    platform::return_large_buffers_to_system();
    const std::size_t before = kept_free_bytes();
    // One capture's road on a worker: the screenshot, then a smaller resampled copy and its PNG.
    std::thread worker([] {
        for (int capture = 0; capture < 3; ++capture) {
            fill_and_free(1920 * 1080 * 4);
            fill_and_free(1568 * 882 * 4);
            fill_and_free(700 * 1024);
        }
    });
    worker.join();
    EXPECT_LT(kept_free_bytes(), before + 512 * 1024);
}

TEST(ProcessMemory, ProcessesStartedLaterGiveBackImageSizedBuffersToo) {
    platform::return_large_buffers_to_system();
    ASSERT_EQ(setenv(kStartedSwitch, "1", 1), 0);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, environ), 0);
    unsetenv(kStartedSwitch);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the started process kept the freed buffers";
}

}  // namespace
