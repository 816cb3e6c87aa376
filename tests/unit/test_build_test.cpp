// The test build's update server and version come from its environment; a test build must never be
// sent to a server off this machine, nor run with half a configuration.
#include <gtest/gtest.h>

#include <map>

#include "manifest/context.hpp"
#include "src/app/test_build.hpp"

using varnex_lib::TestBuildOptions;

namespace {

// The lookup owns the map it was given, and the pointers it returns point into that map, so they
// are good only while the lookup lives. As with getenv, an unset name gives nullptr while a
// variable set to nothing gives "". The cases below use both.
varnex_lib::EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

// The expected refusals below spell the endpoint and key names out again as plain text, so a
// changed name must be changed there too.
constexpr const char* kEndpoint = "VARNEX_TEST_UPDATER_ENDPOINT";
constexpr const char* kPubkey = "VARNEX_TEST_UPDATER_PUBKEY";
constexpr const char* kCa = "VARNEX_TEST_UPDATER_CA";

TEST(TestBuildUpdater, AcceptsOnlyAnHttpsLoopbackEndpointWithItsKey) {
    struct Case {
        std::map<std::string, std::string> env;
        // Otherwise a fragment that must occur somewhere in the error; the wording around it is
        // free.
        const char* refusal;  // nullptr: accepted
    };
    // The host has to match as a whole: 127.0.0.1.example.com merely starts like a loopback
    // address. A user part is refused even before a genuine loopback host. The CA file is
    // optional, but a key or CA file without an endpoint is half a configuration and refused.
    const Case cases[] = {
        {{}, nullptr},
        {{{kEndpoint, ""}, {kPubkey, ""}}, nullptr},
        {{{kEndpoint, "https://127.0.0.1:8443/latest.json"}, {kPubkey, "S0VZ"}, {kCa, "/tmp/ca.crt"}},
         nullptr},
        {{{kEndpoint, "https://localhost/latest.json"}, {kPubkey, "S0VZ"}}, nullptr},
        {{{kEndpoint, "https://[::1]:9/x"}, {kPubkey, "S0VZ"}}, nullptr},
        {{{kEndpoint, "http://127.0.0.1:8443/latest.json"}, {kPubkey, "S0VZ"}}, "must begin with https://"},
        {{{kEndpoint, "https://updates.example.com/latest.json"}, {kPubkey, "S0VZ"}},
         "not a loopback address"},
        {{{kEndpoint, "https://127.0.0.1.example.com/x"}, {kPubkey, "S0VZ"}}, "not a loopback address"},
        {{{kEndpoint, "https://user@127.0.0.1/x"}, {kPubkey, "S0VZ"}}, "user information"},
        {{{kEndpoint, "https://127.0.0.1/latest.json"}}, "VARNEX_TEST_UPDATER_PUBKEY is missing"},
        {{{kPubkey, "S0VZ"}}, "given without it"},
        {{{kCa, "/tmp/ca.crt"}}, "given without it"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
        SCOPED_TRACE(shown);
        // Fresh for each row, so that the empty fields expected after a refusal cannot be hidden
        // or faked by an earlier row.
        TestBuildOptions options;
        auto read = varnex_lib::read_test_updater(options, env_of(c.env));
        if (!c.refusal) {
            ASSERT_TRUE(read.has_value()) << read.error();
            auto endpoint = c.env.contains(kEndpoint) ? c.env.at(kEndpoint) : "";
            EXPECT_EQ(options.updater_endpoint, endpoint);
            // A row without an endpoint may have no key entry either, and at() would throw on it;
            // the test for an empty endpoint keeps at() from being reached.
            EXPECT_EQ(options.updater_pubkey, endpoint.empty() ? "" : c.env.at(kPubkey));
            EXPECT_EQ(options.updater_ca_file, c.env.contains(kCa) ? c.env.at(kCa) : "");
            continue;
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().starts_with("VARNEX_TEST_UPDATER_ENDPOINT refused: ")) << read.error();
        EXPECT_NE(read.error().find(c.refusal), std::string::npos) << read.error();
        // A refusal leaves nothing behind, not even the key in the row that sets only the key.
        EXPECT_TRUE(options.updater_endpoint.empty());
        EXPECT_TRUE(options.updater_pubkey.empty());
    }
}

TEST(TestBuildContext, VersionAndUpdateServerReplaceTheBuildsOwn) {
    auto context = varnex::manifest::build_app_context();
    TestBuildOptions options;
    options.package_version = "0.2.0";
    options.updater_endpoint = "https://127.0.0.1:8443/latest.json";
    options.updater_pubkey = "S0VZ";
    options.updater_ca_file = "/tmp/ca.crt";
    ASSERT_TRUE(varnex_lib::apply_test_context(context, options).has_value());

    // The page's version line reads the text, the updater the parsed version: both must move.
    EXPECT_EQ(context.config.version, "0.2.0");
    EXPECT_EQ(context.package.version, (varnex::manifest::SemVer{0, 2, 0, "", ""}));
    ASSERT_EQ(context.config.plugins.size(), 1u);
    // The single braced address becomes a JSON array of one string. The comparison covers the
    // whole object, so a CA path stored in here would fail it.
    EXPECT_EQ(context.config.plugins.at("updater"),
              (nlohmann::json{{"endpoints", {"https://127.0.0.1:8443/latest.json"}}, {"pubkey", "S0VZ"}}));
    // The CA file takes another way than address and key: it goes through the updater's options,
    // not the context.
    EXPECT_EQ(varnex_lib::updater_options(options).ca_file, "/tmp/ca.crt");
}

TEST(TestBuildContext, NothingSetLeavesTheContextAsBuilt) {
    // Built separately from the context under test, so the comparison cannot be one object with
    // itself.
    const auto built = varnex::manifest::build_app_context();
    auto context = varnex::manifest::build_app_context();
    ASSERT_TRUE(varnex_lib::apply_test_context(context, TestBuildOptions{}).has_value());
    EXPECT_EQ(context.config.version, built.config.version);
    EXPECT_EQ(context.package.version, built.package.version);
    EXPECT_EQ(context.config.plugins, built.config.plugins);
    EXPECT_TRUE(varnex_lib::updater_options(TestBuildOptions{}).ca_file.empty());
}

TEST(TestBuildContext, AVersionThatDoesNotParseIsAnError) {
    auto context = varnex::manifest::build_app_context();
    TestBuildOptions options;
    // Two numbers only; a version needs all three.
    options.package_version = "0.2";
    auto applied = varnex_lib::apply_test_context(context, options);
    ASSERT_FALSE(applied.has_value());
    EXPECT_NE(applied.error().find("invalid test package version"), std::string::npos);
    // The build's own version, to be raised here whenever the build's is. It shows that the
    // refused text never reached the config.
    EXPECT_EQ(context.config.version, "0.1.4");
}

}  // namespace
