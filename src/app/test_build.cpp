/*
 * Checks the test build's update variables as a group and carries the accepted options into the
 * application context and the updater. read_test_updater has to run first, since the other two
 * functions read what it stored. An empty version or endpoint leaves that part of the context
 * unchanged.
 */
#include "src/app/test_build.hpp"

#include <fmt/format.h>

#include "src/ai/base_address.hpp"

namespace varnex_lib {
namespace {

constexpr const char* kEndpoint = "VARNEX_TEST_UPDATER_ENDPOINT";
constexpr const char* kPubkey = "VARNEX_TEST_UPDATER_PUBKEY";
constexpr const char* kCa = "VARNEX_TEST_UPDATER_CA";

// Unset and empty variables both become "", so the checks below treat them alike.
std::string value_of(const EnvLookup& env, const char* name) {
    const char* value = env(name);
    return value ? value : "";
}

}  // namespace

std::expected<void, std::string> read_test_updater(TestBuildOptions& options, const EnvLookup& env) {
    std::string endpoint = value_of(env, kEndpoint);
    std::string pubkey = value_of(env, kPubkey);
    std::string ca_file = value_of(env, kCa);
    if (endpoint.empty()) {
        // A key or CA without an endpoint is refused rather than ignored.
        if (pubkey.empty() && ca_file.empty()) return {};
        return std::unexpected(fmt::format("{} refused: {} or {} given without it", kEndpoint, kPubkey, kCa));
    }
    if (!endpoint.starts_with("https://"))
        return std::unexpected(fmt::format("{} refused: the address must begin with https://", kEndpoint));
    if (auto loopback = ai::loopback_base_address(endpoint); !loopback)
        return std::unexpected(fmt::format("{} refused: {}", kEndpoint, loopback.error()));
    if (pubkey.empty()) return std::unexpected(fmt::format("{} refused: {} is missing", kEndpoint, kPubkey));
    // Stored after the last check, so a refusal leaves the options untouched. The CA file may be
    // empty; the key may not.
    options.updater_endpoint = std::move(endpoint);
    options.updater_pubkey = std::move(pubkey);
    options.updater_ca_file = std::move(ca_file);
    return {};
}

std::expected<void, std::string> apply_test_context(varnex::manifest::AppContext& context,
                                                    const TestBuildOptions& options) {
    if (!options.package_version.empty()) {
        // Parsed before anything is assigned, so a bad version changes neither field.
        auto version = varnex::manifest::parse_version(options.package_version);
        if (!version) return std::unexpected("invalid test package version: " + version.error());
        // The page's version line reads the text, the updater compares the parsed form.
        context.config.version = options.package_version;
        context.package.version = std::move(*version);
    }
    if (!options.updater_endpoint.empty()) {
        // Replaces the whole "updater" entry, including any other settings it held.
        context.config.plugins["updater"] = nlohmann::json{
            {"endpoints", nlohmann::json::array({options.updater_endpoint})},
            {"pubkey", options.updater_pubkey},
        };
    }
    return {};
}

shell::updater::UpdaterOptions updater_options(const TestBuildOptions& options) {
    shell::updater::UpdaterOptions updater;
    updater.ca_file = options.updater_ca_file;
    return updater;
}

}  // namespace varnex_lib
