/*
 * Runs shortcut_probe against a fake host and checks its reply, its log line and the registrations
 * it leaves behind. A probe of a free combination registers it on trial and releases it again, so
 * the host must hold the same shortcuts afterwards. Only a failed release turns the probe into an
 * error; invalid or taken texts are ordinary outcomes.
 */
#include "src/settings/shortcut_probe.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "tests/support/shortcut_host_fake.hpp"

namespace {

using namespace varnex_lib::settings;
using varnex_test::FakeShortcutHost;

// Folds both results into one text: the outcome's JSON, or "rejected: " and the error, so a table
// row needs a single string.
std::string probe_json(FakeShortcutHost& host, std::string_view text) {
    auto outcome = shortcut_probe(host, text);
    return outcome ? probe_outcome_json(*outcome) : "rejected: " + outcome.error();
}

TEST(ShortcutProbe, AnswersForEachKindOfAccelerator) {
    FakeShortcutHost host;
    ASSERT_TRUE(varnex_lib::settings::register_settings_shortcuts(host).empty());
    // The fake host is keyed by canonical text, so the probe for "Alt+T" meets this entry as
    // "alt+KeyT".
    host.taken_by_others.insert("alt+KeyT");
    const std::string esc = std::string(varnex_lib::settings::ESC_RESERVED);
    const struct {
        const char* text;
        std::string reply;
    } cases[] = {
        {"CommandOrControl+Shift+1", R"({"status":"ownedByApp","canonical":"shift+control+Digit1"})"},
        {"Ctrl+Alt+F5", R"({"status":"free","canonical":"control+alt+F5"})"},
        {"Ctrl+Alt+F5", R"({"status":"free","canonical":"control+alt+F5"})"},  // the first one released it
        {" Shift+Escape ", R"({"status":"free","canonical":"shift+Escape"})"},
        {"Alt+T",
         R"({"status":"taken","canonical":"alt+KeyT","message":"Unable to register hotkey: alt+KeyT is already taken by another program"})"},
        {"Escape", R"({"status":"invalid","message":")" + esc + "\"}"},
        {"esc", R"({"status":"invalid","message":")" + esc + "\"}"},
        {"", R"({"status":"invalid","message":"Found empty token while parsing hotkey: "})"},
    };
    // All rows share one host and run in order, which is why the second F5 row can show that the
    // first left nothing held.
    for (const auto& c : cases) EXPECT_EQ(probe_json(host, c.text), c.reply) << c.text;
    EXPECT_EQ(host.held.size(), 4u) << "probes leave the registrations as they were";
}

TEST(ShortcutProbe, LogsTheTextAsReceivedWithTheDebugForm) {
    FakeShortcutHost host;
    varnex::log::Capture log;
    ASSERT_TRUE(shortcut_probe(host, " Ctrl+Alt+F5 ").has_value());
    // An unparsable text still yields a value, of kind Invalid, and is logged like any other.
    ASSERT_TRUE(shortcut_probe(host, "A+").has_value());
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].target, "varnex_lib::shortcut_probe");
    EXPECT_EQ(records[0].message, R"(shortcut probe  Ctrl+Alt+F5 : Free { canonical: "control+alt+F5" })");
    EXPECT_EQ(records[1].message,
              R"(shortcut probe A+: Invalid { message: "Found empty token while parsing hotkey: A+" })");
    // Quotes inside a message are escaped in the debug form.
    EXPECT_EQ(probe_outcome_debug(Taken{"alt+KeyT", "say \"no\""}),
              R"(Taken { canonical: "alt+KeyT", message: "say \"no\"" })");
}

TEST(ShortcutProbe, ATrialThatCannotBeReleasedRejectsAndStaysOwned) {
    FakeShortcutHost host;
    host.refuse_release.insert("control+alt+F5");
    varnex::log::Capture log;
    EXPECT_EQ(probe_json(host, "Ctrl+Alt+F5"),
              "rejected: Kürzel nach der Prüfung nicht freigegeben: X error 2");
    EXPECT_TRUE(log.contains("varnex_lib::shortcut_probe",
                             "probe could not release shortcut Ctrl+Alt+F5: X error 2"));
    // The trial registration is still held after the failed release, so a second probe finds the
    // combination owned by the application itself instead of free.
    EXPECT_EQ(probe_json(host, "Ctrl+Alt+F5"), R"({"status":"ownedByApp","canonical":"control+alt+F5"})");
}

}  // namespace
