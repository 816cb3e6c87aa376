/*
 * Checks how version texts are parsed and ordered, and how a release manifest is judged against
 * the running version. The reader's result has two layers: an error for a manifest that cannot be
 * used, and inside a success an optional that is empty when the release is not newer. The tests
 * put their manifests together from a version text and a piece of JSON for the platforms, then
 * look at both layers.
 */
#include "shell/facilities/updater_release.hpp"

#include <gtest/gtest.h>

namespace {

using shell::updater::parse_release_version;
using shell::updater::read_release;
using shell::updater::SemVer;

// For texts that must parse. A failure is recorded but does not stop the test, which goes on with
// a default version; texts expected to fail therefore go to the parser directly.
SemVer version(const char* text) {
    auto parsed = parse_release_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

TEST(UpdaterRelease, VersionTextsAndOrder) {
    EXPECT_EQ(version("v1.20.3-beta.2+build.7").to_string(), "1.20.3-beta.2+build.7");
    // Among them a leading zero, a hyphen with nothing after it, a doubled or capital v, and a
    // leading blank, which is not trimmed.
    for (const char* bad : {"", "1.2", "01.2.3", "1.2.3-", "vv1.2.3", "V1.2.3", " 1.2.3"}) {
        EXPECT_FALSE(parse_release_version(bad)) << bad;
    }
    // Each is lower than the next: the order in which releases are offered.
    const char* ascending[] = {"0.1.3",      "0.1.4-alpha",  "0.1.4-alpha.1", "0.1.4-alpha.beta",
                               "0.1.4-beta", "0.1.4-beta.2", "0.1.4-beta.11", "0.1.4-rc.1",
                               "0.1.4",      "0.1.10",       "0.2.0",         "1.0.0"};
    // Compares neighbours, so 12 texts give 11 comparisons. Numeric parts count as numbers: beta.2
    // comes before beta.11 and 0.1.4 before 0.1.10, where comparing text would turn both round.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(version(ascending[i]), version(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    }
}

constexpr const char* kPlatform = "linux-x86_64";

// The platforms are pasted in as raw JSON and the version goes between quotes unescaped, so
// callers must pass text that fits.
std::string manifest(const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"Neu","pub_date":"2026-01-31T12:00:00Z","platforms":)" +
           platforms + "}";
}
const std::string kLinuxEntry =
    R"({"linux-x86_64":{"url":"https://example.test/varnex","signature":"c2ln"}})";

TEST(UpdaterRelease, OffersOnlyStrictlyNewer) {
    const SemVer running = version("0.1.4");
    struct Case {
        const char* version;
        bool offered;
    } cases[] = {{"0.1.5", true},          {"v0.2.0", true},      {"0.1.4", false},
                 {"0.1.4+rebuild", false}, {"0.1.4-rc.1", false}, {"0.1.3", false}};
    for (const auto& c : cases) {
        auto release = read_release(manifest(c.version, kLinuxEntry), running, kPlatform);
        // A release that is not offered is still a success; only the inner optional tells the two
        // apart. Build metadata such as +rebuild does not make a version newer.
        ASSERT_TRUE(release) << c.version << ": " << release.error();
        EXPECT_EQ(release->has_value(), c.offered) << c.version;
    }
    auto release = read_release(manifest("0.1.5", kLinuxEntry), running, kPlatform);
    ASSERT_TRUE(release && *release);
    EXPECT_EQ((*release)->url, "https://example.test/varnex");
    EXPECT_EQ((*release)->signature, "c2ln");
    EXPECT_EQ((*release)->notes, "Neu");
    EXPECT_EQ((*release)->pub_date, "2026-01-31T12:00:00Z");
    EXPECT_EQ((*release)->raw["version"], "0.1.5");
}

TEST(UpdaterRelease, RefusesUnusableManifests) {
    const SemVer running = version("0.1.4");
    // The deep row adds a member right after the opening brace of an otherwise good manifest. Its
    // 200,000 nested arrays are balanced, so the depth alone is what gets it refused.
    struct Case {
        std::string body;
        const char* error;
    } cases[] = {
        {"", "kein JSON-Objekt"},
        {"[1]", "kein JSON-Objekt"},
        {manifest("0.2.0", kLinuxEntry)
             .insert(1, "\"deep\":" + std::string(200'000, '[') + std::string(200'000, ']') + ","),
         "kein JSON-Objekt"},
        {R"({"platforms":{}})", "keine gültige Version"},
        {manifest("banana", kLinuxEntry), "keine gültige Version"},
        {manifest("0.2.0", "{}"), "nicht für linux-x86_64"},
        {manifest("0.2.0", R"({"windows-x86_64":{"url":"https://x","signature":"s"}})"),
         "nicht für linux-x86_64"},
        {manifest("0.2.0", R"({"linux-x86_64":{"signature":"s"}})"), "keine Download-Adresse"},
    };
    for (const auto& c : cases) {
        auto release = read_release(c.body, running, kPlatform);
        ASSERT_FALSE(release) << c.body;
        EXPECT_NE(release.error().find(c.error), std::string::npos) << release.error();
    }
    // An old release needs no entry for this platform: there is nothing to install anyway.
    auto old = read_release(manifest("0.1.0", "{}"), running, kPlatform);
    // The same empty platforms object is an error with 0.2.0 above, so the version has to be
    // judged before the platform is looked up.
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->has_value());
}

}  // namespace
