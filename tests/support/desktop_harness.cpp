/*
 * Checks that the environment keeps a test within the harness's work folder, and reports the first
 * setting that points elsewhere.
 */
#include "tests/support/desktop_harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace varnex_test {

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    fs::path b = fs::weakly_canonical(path, ec);
    if (ec || !b.is_absolute()) return false;
    // Compares whole components, so /w/ab is not inside /w/a although the text begins alike. The
    // folder itself counts as inside.
    auto [end, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return end == a.end();
}

}  // namespace

std::optional<fs::path> desktop_harness() {
    const char* marker = std::getenv("VARNEX_TEST_DESKTOP");
    if (!marker || *marker != '/') return std::nullopt;
    return fs::path(marker);
}

std::string outside_harness() {
    auto harness = desktop_harness();
    if (!harness) return "not on the desktop harness (VARNEX_TEST_DESKTOP is not set)";
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                             "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        if (!value || !inside(*harness, value))
            return std::string(name) + "=" + (value ? value : "<unset>") + " is outside " + harness->string();
    }
    constexpr std::string_view kUnixPath = "unix:path=";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string_view address = bus ? bus : "";
    // The prefix test must come first, since substr throws on an address shorter than the prefix.
    // A comma starts further keys in a D-Bus address, so such an address is refused instead of
    // being read as part of the path; unix:path=/w/bus is checked as /w/bus.
    if (!address.starts_with(kUnixPath) || address.find(',') != std::string_view::npos ||
        !inside(*harness, address.substr(kUnixPath.size())))
        return "DBUS_SESSION_BUS_ADDRESS=" + std::string(bus ? bus : "<unset>") + " is not the harness's bus";
    return {};
}

}  // namespace varnex_test
