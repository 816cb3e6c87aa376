#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

namespace {

// glibc's own starting values. Setting them pins them: the allocator no longer raises them
// after a large buffer is freed.
constexpr int kMapThreshold = 128 * 1024;
constexpr int kTrimThreshold = 128 * 1024;

}  // namespace

void return_large_buffers_to_system() {
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace platform
