// Accelerator texts as the settings and the shortcut probe hand them over: every text parses or
// gives the parser's reason, and a parsed shortcut's canonical text parses back to itself.
#include <cstdint>

#include "shell/facilities/global_shortcut.hpp"
#include "src/settings/shortcuts.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const auto parsed = shell::facilities::parse_shortcut(text);
    if (parsed) {
        const auto again = shell::facilities::parse_shortcut(parsed->canonical());
        FUZZ_CHECK(again && *again == *parsed);
    }
    (void)varnex_lib::settings::validate_accelerator(text);
    return 0;
}
