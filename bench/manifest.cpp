// What starting and serving cost: building the context once, and one page load's lookups (each
// decompresses its asset anew).
#include <benchmark/benchmark.h>

#include "manifest/context.hpp"

using namespace varnex::manifest;

static void BuildAppContext(benchmark::State& state) {
    // DoNotOptimize keeps the compiler from dropping work whose result nobody uses.
    for (auto _ : state) benchmark::DoNotOptimize(build_app_context());
}
BENCHMARK(BuildAppContext)->Unit(benchmark::kMillisecond);

static void ResolveEveryAsset(benchmark::State& state) {
    EmbeddedAssetTable table;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // One iteration resolves the whole table, so the reported time is for all assets together.
        for (const auto& asset : embedded_assets()) {
            auto found = table.resolve(asset.path);
            bytes += found->bytes.size();
            benchmark::DoNotOptimize(found);
        }
    }
    // bytes runs on over all iterations, as the library expects when it works out bytes per
    // second.
    state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(ResolveEveryAsset)->Unit(benchmark::kMillisecond);

static void ComposePolicy(benchmark::State& state) {
    // Built outside the loop, so only composing the header is timed.
    const auto context = build_app_context();
    for (auto _ : state) benchmark::DoNotOptimize(context.html_csp_header());
}
BENCHMARK(ComposePolicy);

BENCHMARK_MAIN();
