#pragma once
// What every fuzz target shares: a quiet process log, a file that holds the input (the readers
// under test take paths), and the check that stops the run when a reader breaks its own rule.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Every record is still formatted (that is code under test), but none is written anywhere.
inline void quiet_log() {
    static const bool done = [] {
        (void)varnex::log::install_log({.level = varnex::log::Level::trace, .to_stdout = false});
        return true;
    }();
    (void)done;
}

// A property of the reader that must hold for every input: a failed one is a finding.
#define FUZZ_CHECK(condition)                                                                            \
    do {                                                                                                 \
        if (!(condition)) {                                                                              \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                                \
        }                                                                                                \
    } while (0)

// An in-memory file whose path the readers open like any other; rewritten for each input.
class InputFile {
  public:
    InputFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& write(std::string_view bytes) {
        if (::ftruncate(fd_, 0) != 0 ||
            ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        return path_;
    }
    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

}  // namespace fuzz
