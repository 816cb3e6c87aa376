// The shell's command round trip and channel throughput, measured inside a page (run it under
// scripts/with-desktop): prints the figures and exits.
#include "tests/shell/harness.hpp"

int main() {
    shell_harness::run(shell_harness::Mode::Bench, 120);
}
