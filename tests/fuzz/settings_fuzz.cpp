// The settings file as the shortcut reader reads it at start and on every apply: any bytes give
// each of the four rows an accelerator or a reason, and every accelerator goes through the check
// that registration runs.
#include <cstdint>

#include "src/settings/shortcuts.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    const std::filesystem::path path = file.write(fuzz::text(data, size));
    const auto rows = varnex_lib::settings::read_shortcut_settings(path);
    for (const auto& row : rows) {
        FUZZ_CHECK(row.row != nullptr);
        if (row.accelerator) (void)varnex_lib::settings::validate_accelerator(*row.accelerator);
    }
    return 0;
}
