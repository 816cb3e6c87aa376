#pragma once
// Timestamps of the steps of one capture, for the road and answer benchmarks. Off unless the test
// build's entry switches it on (VARNEX_TEST_TRACE=1); off, a step costs one relaxed atomic load. On,
// each step writes "trace <step> <capture id> <ms since epoch>" to standard error ("answered" gives
// the AI request's id instead).
#include <atomic>
#include <cstdint>
#include <string_view>

namespace varnex_lib::trace {

inline std::atomic<bool> enabled{false};

void write(std::string_view step, std::uint64_t capture_id);

inline void step(std::string_view step_name, std::uint64_t capture_id) {
    if (enabled.load(std::memory_order_relaxed)) write(step_name, capture_id);
}

}  // namespace varnex_lib::trace
