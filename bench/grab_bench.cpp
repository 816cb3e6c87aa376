// Times the grab of one monitor through the X11 screen, as the capture flow uses it: the pointer,
// the monitor under it and the grab, each press on a thread of its own (the capture thread), and
// the same on one thread that stays. Needs an X server (scripts/bench-grab runs it on the harness's
// desktop).
//   scripts/bench-grab [runs]   (or build/bench_grab_bench [runs] with $DISPLAY set)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/memory.hpp"
#include "platform/screen.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> times;
    void print(const char* what) {
        std::sort(times.begin(), times.end());
        std::printf("  %-44s %6.1f  (min %.1f, max %.1f, n %zu)\n", what, times[times.size() / 2],
                    times.front(), times.back(), times.size());
    }
};

// Keeps the read of the pixels from being left out.
volatile unsigned g_sink = 0;

// One press: pointer, monitor, grab; the pixels are read once so that a lazily filled image pays
// for itself here too. False when the screen could not be grabbed.
bool press(platform::Screen& screen, double& elapsed) {
    const auto start = Clock::now();
    auto cursor = screen.cursor_position();
    if (!cursor) return false;
    auto monitor =
        screen.monitor_at(static_cast<std::int32_t>(cursor->x), static_cast<std::int32_t>(cursor->y));
    if (!monitor || !*monitor) return false;
    auto image = screen.grab(**monitor, {});
    if (!image) {
        std::fprintf(stderr, "grab failed: %s\n", image.error().c_str());
        return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4096) sum += image->pixels[i];
    elapsed = ms_since(start);
    g_sink = sum;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::return_large_buffers_to_system();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    auto screen = platform::make_x11_screen();
    bool ok = true;

    Figures fresh;
    for (int i = 0; i < runs && ok; ++i) {
        double elapsed = 0;
        std::thread([&] { ok = press(*screen, elapsed); }).join();
        fresh.times.push_back(elapsed);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Figures kept;
    for (int i = 0; i < runs && ok; ++i) {
        double elapsed = 0;
        ok = press(*screen, elapsed);
        kept.times.push_back(elapsed);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ok) {
        std::fprintf(stderr, "no X screen to grab\n");
        return 1;
    }
    auto cursor = screen->cursor_position();
    auto monitor =
        screen->monitor_at(static_cast<std::int32_t>(cursor->x), static_cast<std::int32_t>(cursor->y));
    std::printf("grab benchmark, monitor %ux%u, medians in ms\n", (**monitor).size.width,
                (**monitor).size.height);
    fresh.print("pointer + monitor + grab, new thread each");
    kept.print("pointer + monitor + grab, one thread");
    return 0;
}
