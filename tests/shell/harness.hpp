#pragma once
// The shell test program: opens main, overlay and selection (and a closable probe window) from the
// embedded test pages and lets the pages check the shell from inside. Never returns.
namespace shell_harness {

enum class Mode {
    Test,       // the pages' checks, the permission matrix, CSP and close requests; exit 0 when all pass
    Bench,      // command round trip and channel throughput, printed
    RealPages,  // the program's own pages in "main" for a while (for a screenshot), then exit 0
};

[[noreturn]] void run(Mode mode, int seconds_to_live);

}  // namespace shell_harness
