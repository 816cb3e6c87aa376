// A capture's large buffers go back to the system once freed, whichever thread freed them.
#include <malloc.h>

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

}  // namespace
