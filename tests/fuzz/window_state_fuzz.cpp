// The window-state file (.window-state.json): any bytes give the states it holds, and the states
// written out read back unchanged.
#include <cstdint>
#include <limits>

#include "shell/facilities/window_state.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shell::facilities;
    const WindowStates states = read_window_states(fuzz::text(data, size));
    FUZZ_CHECK(read_window_states(write_window_states(states)) == states);
    // Saved places are checked against the monitors, at the ends of their ranges too.
    constexpr auto far = std::numeric_limits<std::int32_t>::max();
    const std::vector<shell::Monitor> monitors{
        {.position = {0, 0}, .size = {1920, 1080}},
        {.position = {far, -far - 1}, .size = {std::numeric_limits<std::uint32_t>::max(), 1}},
    };
    for (const auto& [label, state] : states) (void)position_on_screen(state, monitors);
    return 0;
}
