#include "platform/memory.hpp"

#include <malloc.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

// glibc's own starting values. Setting them pins them: the allocator no longer raises them
// after a large buffer is freed.
constexpr int kMapThreshold = 128 * 1024;
constexpr int kTrimThreshold = 128 * 1024;

// The same two settings for the processes started later (the engine's web and network
// processes), which read them from the environment at their start. Settings of the user's own
// for the allocator are left as they are.
void pass_to_started_processes() {
    const char* current = std::getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    if (tunables.find("glibc.malloc.mmap_threshold") != std::string::npos ||
        tunables.find("glibc.malloc.trim_threshold") != std::string::npos)
        return;
    if (!tunables.empty()) tunables += ':';
    tunables += "glibc.malloc.mmap_threshold=" + std::to_string(kMapThreshold) +
                ":glibc.malloc.trim_threshold=" + std::to_string(kTrimThreshold);
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

}  // namespace

void return_large_buffers_to_system() {
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    pass_to_started_processes();
}

}  // namespace platform
