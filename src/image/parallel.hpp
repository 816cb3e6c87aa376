#pragma once
// Spreads independent pieces of pixel work over the machine's cores. The pieces are fixed by the
// caller, never by the number of cores, and each piece is computed by the same instructions on
// whichever thread runs it, so results are the same bytes on every machine and every run.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace varnex_lib::image {

inline std::size_t core_count() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs piece(i) for every i in [0, count), on the calling thread and up to core_count() - 1 helpers.
// piece must not throw: everything it needs is allocated before. A helper that cannot start only
// leaves more pieces to the others.
template <class Piece>
void run_pieces(std::size_t count, const Piece& piece) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) piece(i);
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(core_count(), count);
    if (wanted > 1) {
        try {
            helpers.reserve(wanted - 1);
            for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
        } catch (const std::exception&) {
            // Fewer helpers than cores; the caller still takes its share below.
        }
    }
    work();
    for (auto& helper : helpers) helper.join();
}

}  // namespace varnex_lib::image
