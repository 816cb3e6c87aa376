// The process entry: keeps the API key variable away from the processes started later, makes
// what the program creates private to its user, sets how the allocator returns memory, applies the
// test build's settings, and turns a failure that escapes start-up into exit code 101.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/memory.hpp"
#include "src/ai/base_address.hpp"
#include "src/ai/keys.hpp"
#include "src/app/lib.hpp"
#include "src/app/test_build.hpp"
#include "src/common/trace.hpp"

#if defined(VARNEX_TEST_BUILD) && VARNEX_TEST_BUILD
namespace {
// bench/page_probe.js, byte for byte.
constexpr unsigned char kPageProbe[] = {
#include "page_probe_js.inc"
    0};
}  // namespace
#endif

namespace varnex_lib {

void exe_main(const TestBuildOptions& options) {
    run(options);
}

}  // namespace varnex_lib

namespace {

varnex_lib::TestBuildOptions test_build_options() {
    varnex_lib::TestBuildOptions options;
#if defined(VARNEX_TEST_BUILD) && VARNEX_TEST_BUILD
    if (const char* fail = std::getenv("VARNEX_TEST_HTTP_CLIENT_FAIL"); fail && *fail)
        options.http_client_failure = fail;
    if (const char* none = std::getenv("VARNEX_TEST_NO_WINDOW_ICON"); none && *none)
        options.no_window_icon = true;
    if (const char* trace = std::getenv("VARNEX_TEST_TRACE"); trace && std::string_view(trace) == "1")
        varnex_lib::trace::enabled.store(true);
    if (const char* probe = std::getenv("VARNEX_TEST_PAGE_PROBE"); probe && std::string_view(probe) == "1")
        options.page_script = reinterpret_cast<const char*>(kPageProbe);
    if (auto updater =
            varnex_lib::read_test_updater(options, [](const char* name) { return std::getenv(name); });
        !updater) {
        std::fprintf(stderr, "%s\n", updater.error().c_str());
        std::exit(101);
    }
#if defined(VARNEX_TEST_PACKAGE_VERSION)
    options.package_version = VARNEX_TEST_PACKAGE_VERSION;
#endif
#endif
    return options;
}

}  // namespace

int main() {
    // The first thread keeps the executable's name: it is the name that ps, top and killall show
    // for the process.
    // Settings, logs and the web engine's data are the user's alone; folders come out 0700 and
    // files 0600, those of the web engine's processes too.
    umask(077);
    // Before any thread or child process exists: environ is not safe to change later.
    varnex_lib::ai::take_api_key_variable();
    platform::return_large_buffers_to_system();
    try {
        varnex_lib::ai::apply_test_build_settings();
        varnex_lib::exe_main(test_build_options());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fatal: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "fatal: unknown failure\n");
    }
    return 101;
}
