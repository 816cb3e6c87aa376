#include "src/common/trace.hpp"

#include <chrono>
#include <cstdio>

namespace varnex_lib::trace {

void write(std::string_view step, std::uint64_t capture_id) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // One call per line, so lines of several threads never mix.
    std::fprintf(stderr, "trace %.*s %llu %lld\n", static_cast<int>(step.size()), step.data(),
                 static_cast<unsigned long long>(capture_id), static_cast<long long>(ms));
}

}  // namespace varnex_lib::trace
