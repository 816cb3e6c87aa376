#pragma once
// What the test build of the program (compiled with VARNEX_TEST_BUILD=1) may change from its
// environment: the update server it asks, and the version it runs as. The product never calls
// these; its entry does not read the variables at all.
#include <expected>
#include <functional>
#include <string>

#include "manifest/context.hpp"
#include "shell/facilities/updater_client.hpp"
#include "src/app/lib.hpp"

namespace varnex_lib {

using EnvLookup = std::function<const char*(const char*)>;

// Reads VARNEX_TEST_UPDATER_ENDPOINT, VARNEX_TEST_UPDATER_PUBKEY and VARNEX_TEST_UPDATER_CA into
// `options`. None set leaves the build's own update settings. Otherwise the endpoint must be an https
// address on loopback and come with a key, so a test build can never be sent to another server; the
// error names the variable and why it was refused.
[[nodiscard]] std::expected<void, std::string> read_test_updater(TestBuildOptions& options,
                                                                 const EnvLookup& env);

// The context as the test build's options change it: the update server's endpoint and key in the
// "updater" entry, and another package version everywhere the version is read. Fails only for a
// version that does not parse.
[[nodiscard]] std::expected<void, std::string> apply_test_context(varnex::manifest::AppContext& context,
                                                                  const TestBuildOptions& options);

// The updater's options: the test server's CA is trusted instead of the system store.
shell::updater::UpdaterOptions updater_options(const TestBuildOptions& options);

}  // namespace varnex_lib
