// The release manifest as the update server serves it: any body gives a release, nothing newer,
// or the German reason; an offered release is strictly newer and names its download.
#include <cstdint>

#include "shell/facilities/minisign.hpp"
#include "shell/facilities/updater_release.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::text(data, size);
    static const auto current = shell::updater::parse_release_version("0.1.4");
    FUZZ_CHECK(current.has_value());
    const auto release = shell::updater::read_release(body, *current, "linux-x86_64");
    if (release && *release) {
        const auto& offered = **release;
        FUZZ_CHECK(offered.version > *current);
        FUZZ_CHECK(!offered.url.empty());
        // What the updater does next with the manifest's texts.
        (void)offered.version.to_string();
        (void)shell::minisign::parse_signature(offered.signature);
    }
    // The version reader on its own, with the text as a whole.
    if (auto version = shell::updater::parse_release_version(body)) {
        const auto again = shell::updater::parse_release_version(version->to_string());
        FUZZ_CHECK(again && *again == *version);
    }
    return 0;
}
