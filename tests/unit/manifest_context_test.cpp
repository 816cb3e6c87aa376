/*
 * Pins down the values that build_app_context puts into the configuration and the package data,
 * and tests the version type they use. The configuration tests read one shared context and compare
 * it with values written out here or set by the build. The version tests go from text to fields
 * and back, then check the order of versions, and end by comparing a parsed version with the one
 * in the shared context.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "manifest/context.hpp"

using namespace varnex::manifest;

namespace {

// Built at the first call and then shared by the tests of this file. It is handed out as const, so
// no test can change what the next one sees.
const AppContext& context() {
    static const AppContext c = build_app_context();
    return c;
}

}  // namespace

TEST(ManifestConfig, IdentityAndPackage) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "Varnex");
    EXPECT_EQ(config.version, "0.1.4");
    EXPECT_EQ(config.identifier.size(), 33u);
    EXPECT_EQ(config.identifier, "dev.varnex.desktop.screen.answers");

    const auto& package = context().package;
    EXPECT_EQ(package.name, "Varnex");
    EXPECT_EQ(package.version, (SemVer{0, 1, 4, "", ""}));
    EXPECT_EQ(package.authors, VARNEX_AUTHORS);
    EXPECT_EQ(package.description, "Screenshot to AI answer in an overlay excluded from screen capture");
    EXPECT_EQ(package.package_name, "varnex");
    EXPECT_FALSE(context().app_icon.has_value());
}

TEST(ManifestConfig, OnlyTheMainWindowWithItsTable) {
    const auto& windows = context().config.windows;
    ASSERT_EQ(windows.size(), 1u);
    WindowConfig expected;    // the shell's defaults ...
    expected.label = "main";  // ... and what the program sets
    expected.url = "index.html";
    expected.title = "Varnex";
    expected.width = 520;
    expected.height = 600;
    expected.min_width = 360;
    expected.min_height = 240;
    expected.center = true;
    EXPECT_EQ(windows[0], expected);
    // The comparison above takes the shell's defaults from WindowConfig itself, so a changed
    // default would alter both sides and go unnoticed. These checks name the defaults that the
    // main window depends on.
    EXPECT_TRUE(windows[0].create && windows[0].visible && windows[0].resizable && windows[0].closable);
    EXPECT_FALSE(windows[0].x || windows[0].y || windows[0].max_width || windows[0].max_height);
}

TEST(ManifestConfig, SecuritySettings) {
    // The configured script-src holds no hashes; they are added only when the header is composed.
    const CspDirectives expected = {
        {"connect-src", "ipc:"},           {"default-src", "'self'"}, {"font-src", "'self' data:"},
        {"img-src", "'self' data: blob:"}, {"script-src", "'self'"},  {"style-src", "'self' 'unsafe-inline'"},
    };
    EXPECT_EQ(context().config.csp, expected);
    // Only style-src is kept from modification. If script-src were listed as well, the script
    // hashes would not reach the served policy.
    EXPECT_EQ(context().config.csp_dangerous_disable_modification, std::vector<std::string>{"style-src"});
}

TEST(ManifestConfig, BuildBundleAndUpdater) {
    const auto& config = context().config;
    EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    for (const auto& icon : config.bundle_icons)
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VARNEX_SOURCE_DIR) / icon)) << icon;

    ASSERT_EQ(config.plugins.size(), 1u);
    const auto& updater = config.plugins.at("updater");
    ASSERT_TRUE(updater.is_object());
    // Two keys, with "endpoints" first and "pubkey" read below, leave no room for a further
    // setting. The JSON library keeps object keys sorted, so the first key does not depend on the
    // order of insertion.
    ASSERT_EQ(updater.size(), 2u);
    EXPECT_EQ(updater.begin().key(), "endpoints");
    ASSERT_TRUE(updater.at("endpoints").is_array());
    ASSERT_TRUE(updater.at("pubkey").is_string());
    // The build sets the endpoint, so one build tests only one of the two branches.
    const std::string endpoint = VARNEX_UPDATER_ENDPOINT;
    if (endpoint.empty()) {
        // No update server configured: nothing to check against, nothing built in.
        EXPECT_TRUE(updater.at("endpoints").empty());
        EXPECT_EQ(updater.at("pubkey"), "");
    } else {
        EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({endpoint}));
        EXPECT_EQ(updater.at("pubkey"), VARNEX_UPDATER_PUBKEY);
    }
}

TEST(ManifestConfig, InsertingADirectiveReturnsTheReplacedSources) {
    CspDirectives csp;
    // An insert replaces the sources and does not merge them. The returned text is what was there
    // before, empty when the directive is new.
    EXPECT_EQ(insert_csp_directive(csp, "img-src", "'self'"), "");
    EXPECT_EQ(insert_csp_directive(csp, "img-src", "'self' data:"), "'self'");
    EXPECT_EQ(csp.at("img-src"), "'self' data:");
}

TEST(ManifestVersion, Parses) {
    struct Case {
        const char* text;
        SemVer version;
    };
    // The first hyphen after the numbers starts the pre-release part, and later ones belong to it:
    // "alpha-1+build.5" splits into "alpha-1" and "build.5". Leading zeros are allowed in build
    // data ("+001") but not in the numbers or in a numeric pre-release part.
    const Case cases[] = {
        {"0.1.4", {0, 1, 4, "", ""}},          {"10.20.30", {10, 20, 30, "", ""}},
        {"1.0.0-rc.1", {1, 0, 0, "rc.1", ""}}, {"1.0.0-alpha-1+build.5", {1, 0, 0, "alpha-1", "build.5"}},
        {"1.2.3+001", {1, 2, 3, "", "001"}},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        // Compared field by field, because equality of versions leaves out the build data, as the
        // last check of the next test shows.
        EXPECT_EQ(v->major, c.version.major);
        EXPECT_EQ(v->minor, c.version.minor);
        EXPECT_EQ(v->patch, c.version.patch);
        EXPECT_EQ(v->pre, c.version.pre);
        EXPECT_EQ(v->build, c.version.build);
        EXPECT_EQ(v->to_string(), c.text);
    }
    // The number of twenty nines does not fit into 64 bits; it must be refused, not wrapped round
    // to a smaller version.
    for (auto bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                     "1.2.3+", "v1.2.3", "1.2.3 ", "99999999999999999999.0.0", "-1.2.3"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(ManifestVersion, ComparesByPrecedence) {
    // Each is lower than the next.
    const char* ordered[] = {"0.1.3",        "0.1.4-alpha",   "0.1.4-alpha.1", "0.1.4-alpha.beta",
                             "0.1.4-beta.2", "0.1.4-beta.11", "0.1.4-rc.1",    "0.1.4",
                             "0.1.10",       "0.2.0",         "1.0.0"};
    // Comparing neighbours is enough for the whole list if the order is transitive. The list
    // covers numeric parts compared as numbers (beta.2 before beta.11, 0.1.4 before 0.1.10),
    // numbers before words (alpha.1 before alpha.beta), and a pre-release before its release.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_LT(*parse_version(ordered[i]), *parse_version(ordered[i + 1]))
            << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(*parse_version(ordered[i + 1]), *parse_version(ordered[i]));
    }
    EXPECT_EQ(*parse_version("0.1.4+build.7"), context().package.version);
}
