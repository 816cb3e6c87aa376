// shell_harness [--bench | --real-pages] [--seconds N]
#include <cstdlib>
#include <string>

#include "tests/shell/harness.hpp"

int main(int argc, char** argv) {
    auto mode = shell_harness::Mode::Test;
    int seconds = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bench")
            mode = shell_harness::Mode::Bench;
        else if (a == "--real-pages")
            mode = shell_harness::Mode::RealPages;
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
    }
    // The default is chosen after all arguments are read, so --seconds and --real-pages work in
    // either order. A given 0 is kept, and atoi also turns text without digits into 0.
    if (seconds < 0) seconds = mode == shell_harness::Mode::RealPages ? 5 : 120;
    shell_harness::run(mode, seconds);
}
