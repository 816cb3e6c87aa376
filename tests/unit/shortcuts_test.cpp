/*
 * Covers the path of the four configurable shortcuts, from the settings file through validation
 * and registration to the action a key press starts. Reading yields one result per row, either an
 * accelerator or an error, and registration turns each error into an entry of the failure list.
 * Applying changed settings first releases what is held, then reads and registers again and
 * announces the failures to the main window. The tests drive this through a fake host that keeps
 * the held shortcuts, sent events and captures, each test with hosts of its own. The last test
 * checks how threads wait for the failure list.
 */
#include "src/settings/shortcuts.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "shell/file.hpp"
#include "tests/support/shortcut_host_fake.hpp"

namespace {

using namespace varnex_lib::settings;
using varnex_test::FakeShortcutHost;
using varnex_test::SentEvent;

// In row order: fullscreen, region, toggleOverlay, interact. These are the texts as written in the
// settings, not their canonical form, so comparisons with held shortcuts need the other spelling.
const std::vector<std::string> kDefaults = {"CommandOrControl+Shift+1", "CommandOrControl+Shift+2",
                                            "CommandOrControl+Shift+Space", "CommandOrControl+Shift+Enter"};

// Each row's outcome as one text: the accelerator, or "!" and the error.
std::vector<std::string> outcomes(const std::array<ShortcutSetting, 4>& settings) {
    std::vector<std::string> out;
    for (const auto& s : settings)
        out.push_back(s.accelerator ? *s.accelerator : "!" + s.accelerator.error());
    return out;
}

// A missing member falls back to the default, while a member of the wrong type is an error. A bad
// "region" spoils only its own row; a bad "shortcuts" spoils all four, because no row can then be
// read. A wrong type further up, such as "settings" being text, counts as no shortcuts at all and
// gives the defaults.
TEST(ShortcutSettings, OutcomeTable) {
    const std::string not_text = "!region ist kein Text: 5";
    const std::string array = R"(!settings.shortcuts ist kein Objekt: ["Ctrl+Shift+3"])";
    const struct {
        const char* name;
        std::optional<std::string> file;  // nothing: no file at all
        std::vector<std::string> expected;
    } cases[] = {
        {"missing file", std::nullopt, kDefaults},
        {"no interact",
         R"({"settings":{"shortcuts":{"fullscreen":"Ctrl+Shift+7","region":"Alt+R","toggleOverlay":"Super+T"}}})",
         {"Ctrl+Shift+7", "Alt+R", "Super+T", "CommandOrControl+Shift+Enter"}},
        {"region is a number",
         R"({"settings":{"shortcuts":{"region":5}}})",
         {kDefaults[0], not_text, kDefaults[2], kDefaults[3]}},
        {"shortcuts is an array",
         R"({"settings":{"shortcuts":["Ctrl+Shift+3"]}})",
         {array, array, array, array}},
        {"shortcuts is null", R"({"settings":{"shortcuts":null}})",
         std::vector<std::string>(4, "!settings.shortcuts ist kein Objekt: null")},
        {"trimmed text",
         "{\"settings\":{\"shortcuts\":{\"fullscreen\":\"\xC2\xA0 Ctrl+Shift+9\\t\xE3\x80\x80\"}}}",
         {"Ctrl+Shift+9", kDefaults[1], kDefaults[2], kDefaults[3]}},
        {"top level is an array", "[1]", kDefaults},
        {"no settings member", R"({"other": 1})", kDefaults},
        {"settings is text", R"({"settings": "x"})", kDefaults},
        {"no shortcuts member", R"({"settings": {"version": 1}})", kDefaults},
        {"white space after the value", "{\"settings\":{}}\r\n\t ", kDefaults},
    };
    for (const auto& c : cases) {
        // A fresh host for each row keeps one row's file from being read by the next.
        FakeShortcutHost host;
        if (c.file) host.write_settings(*c.file);
        EXPECT_EQ(outcomes(read_shortcut_settings(host.store_path("settings.json"))), c.expected) << c.name;
    }
}

// When the file can't be read as a whole, the defaults must not step in: all four rows carry the
// same error, with the path in it.
TEST(ShortcutSettings, UnreadableFilesGiveFourEqualFailuresWithThePath) {
    const struct {
        const char* name;
        std::string file;
        // The column is left open where only the line matters. Where it is fixed it can be
        // counted: "1e999" ends at column 18 of its line, and the 25 characters before the first
        // bracket put column 152 at the 127th bracket, long before the 200000th.
        std::string pattern;  // of the text after "Einstellungen nicht lesbar: <path>: "
    } cases[] = {
        {"not JSON", "{\n  \"settings\": nope\n}", R"(.+ at line 2 column \d+)"},
        {"trailing garbage", "{} {}", R"(.+ at line 1 column \d+)"},
        {"bad UTF-8 in a string", "{\"settings\": \"\xFF\"}", "stream did not contain valid UTF-8"},
        {"bad UTF-8 after the value", "{}\xC3", "stream did not contain valid UTF-8"},
        {"byte order mark", "\xEF\xBB\xBF{}", R"(.+ at line 1 column 1)"},
        {"comment", "{} // note", R"(.+ at line 1 column \d+)"},
        {"a number too large for a double", "{\"settings\": {\n  \"opacity\": 1e999}}",
         R"(number overflow parsing '1e999' at line 2 column 18)"},
        {"nested 200000 deep",
         "{\"settings\":{\"shortcuts\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}}",
         "recursion limit exceeded at line 1 column 152"},
    };
    for (const auto& c : cases) {
        FakeShortcutHost host;
        host.write_settings(c.file);
        const auto got = outcomes(read_shortcut_settings(host.store_path("settings.json")));
        // The path differs per host, so it is compared as plain text and only the rest goes
        // through the regular expression, where a path's dots or backslashes would have a meaning.
        const std::string prefix = "!Einstellungen nicht lesbar: " + host.settings_file().string() + ": ";
        for (const auto& text : got) {
            ASSERT_TRUE(text.starts_with(prefix)) << c.name << ": " << text;
            EXPECT_TRUE(std::regex_match(text.substr(prefix.size()), std::regex(c.pattern)))
                << c.name << ": " << text;
        }
        // A set of size one proves the four texts are identical, not merely alike in pattern.
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u) << c.name;
    }

    // A good file made larger than any of ours (sparse) is refused before it is read.
    FakeShortcutHost large;
    // The content is valid and names a non-default shortcut, so an error can come only from the
    // size, one byte over the limit.
    large.write_settings(R"({"settings": {"shortcuts": {"fullscreen": "Alt+F1"}}})");
    std::filesystem::resize_file(large.settings_file(), shell::kMaxReadBytes + 1);
    EXPECT_EQ(outcomes(read_shortcut_settings(large.store_path("settings.json")))[0],
              "!Einstellungen nicht lesbar: " + large.settings_file().string() + ": File too large");

    FakeShortcutHost folder;
    // A folder in the file's place exists but can't be read, so it must be an error and not pass
    // for a missing file.
    std::filesystem::create_directories(folder.settings_file());
    EXPECT_EQ(outcomes(read_shortcut_settings(folder.store_path("settings.json")))[0],
              "!Einstellungen nicht lesbar: " + folder.settings_file().string() + ": Is a directory");

    // With no path to begin with, the error passes through and the message has no path part.
    EXPECT_EQ(outcomes(read_shortcut_settings(std::unexpected("no data folder")))[3],
              "!Einstellungen nicht lesbar: no data folder");
}

// A long instruction with a raw line break: the reader's message quotes the whole broken string.
// Registration at start must report it on every row and leave the user's file as it was.
TEST(ShortcutSettings, LongBrokenFileIsAnErrorAndStaysAsItWas) {
    const std::string file = "{\"settings\":{\"templates\":[{\"instruction\":\"" + std::string(60'000, 'a') +
                             "\n" + std::string(60'000, 'b') + "\"}]}}";
    FakeShortcutHost host;
    host.write_settings(file);
    // Goes through registration instead of the reader alone, to show that the failure reaches
    // every row and that nothing writes the defaults over the user's file.
    const auto failures = register_settings_shortcuts(host);
    ASSERT_EQ(failures.size(), 4u);
    const std::string prefix = "Einstellungen nicht lesbar: " + host.settings_file().string() +
                               ": syntax error while parsing value - invalid string: control character "
                               "U+000A (LF) must be escaped";
    for (const auto& failure : failures) {
        EXPECT_TRUE(failure.message.starts_with(prefix)) << failure.message.substr(0, 300);
        EXPECT_TRUE(failure.message.ends_with("<U+000A>' at line 2 column 0"))
            << failure.message.substr(failure.message.size() - 80);
    }
    // Read in binary so that no line-end translation can hide a changed byte.
    std::ifstream in(host.settings_file(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), file);
}

// Compares byte for byte, so editing the defaults file without updating the embedded text fails
// here.
TEST(ShortcutSettings, EmbeddedDefaultsAreTheShippedFile) {
    std::ifstream in(std::string(VARNEX_SOURCE_DIR) + "/ui/defaults.json", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(defaults_json(), bytes.str());
}

// Validation adds one rule to parsing: Escape without modifiers is reserved, in any spelling or
// case, while "Shift+Escape" is allowed.
TEST(Accelerators, ValidationAndCanonicalText) {
    const struct {
        std::string text;
        std::string expected;  // canonical text, or "!" and the error
    } cases[] = {
        {"CommandOrControl+Shift+1", "shift+control+Digit1"},
        {"  Ctrl+Shift+9 ", "shift+control+Digit9"},
        {"super+alt+ctrl+shift+a", "shift+control+alt+super+KeyA"},
        {"Escape", std::string("!") + std::string(ESC_RESERVED)},
        {"esc", std::string("!") + std::string(ESC_RESERVED)},
        {" ESCAPE ", std::string("!") + std::string(ESC_RESERVED)},
        {"Shift+Escape", "shift+Escape"},
        {"", "!Found empty token while parsing hotkey: "},
        {"Ctrl++A", "!Found empty token while parsing hotkey: Ctrl++A"},
    };
    for (const auto& c : cases) {
        auto s = validate_accelerator(c.text);
        EXPECT_EQ(s ? s->canonical() : "!" + s.error(), c.expected) << c.text;
    }
    // Checked by its start only, since the rest of the message is the parser's advice on the
    // format.
    auto two_keys = validate_accelerator("A+B");
    ASSERT_FALSE(two_keys.has_value());
    EXPECT_TRUE(two_keys.error().starts_with("Invalid hotkey format: \"A+B\"")) << two_keys.error();
}

TEST(Registration, RegistersTheFourDefaultsWithoutAFile) {
    FakeShortcutHost host;
    varnex::log::Capture log;
    EXPECT_EQ(register_settings_shortcuts(host), FailureList{});
    // The held list comes sorted by text, so Enter stands before Space here although its row comes
    // later.
    EXPECT_EQ(host.held_canonical(),
              (std::vector<std::string>{"shift+control+Digit1", "shift+control+Digit2", "shift+control+Enter",
                                        "shift+control+Space"}));
    EXPECT_EQ(host.failures_state.registered().size(), 4u);
    EXPECT_TRUE(log.records().empty());
}

// Each row fails for a different reason: reserved key, combination taken elsewhere, wrong type,
// two main keys. One failure must not stop the rows after it.
TEST(Registration, FailuresComeInRowOrderAndAreLogged) {
    FakeShortcutHost host;
    host.taken_by_others.insert("shift+control+Digit2");
    host.write_settings(R"({"settings":{"shortcuts":{
        "fullscreen": "Escape", "region": "Ctrl+Shift+2", "toggleOverlay": 7, "interact": " A+B "}}})");
    varnex::log::Capture log;
    const auto failures = register_settings_shortcuts(host);
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0], (ShortcutFailure{"Escape", std::string(ESC_RESERVED)}));
    EXPECT_EQ(failures[1],
              (ShortcutFailure{"Ctrl+Shift+2",
                               "Unable to register hotkey: shift+control+Digit2 is already taken by "
                               "another program"}));
    // Without a usable text there is no accelerator to name, so the setting's own name takes its
    // place.
    EXPECT_EQ(failures[2], (ShortcutFailure{"toggleOverlay", "toggleOverlay ist kein Text: 7"}));
    // The text is reported trimmed, as " A+B " was in the file.
    EXPECT_EQ(failures[3].accelerator, "A+B");
    // With four failures nothing may be held, neither by the host nor in the list that a later
    // apply would release.
    EXPECT_TRUE(host.held.empty());
    EXPECT_TRUE(host.failures_state.registered().empty());

    // One record per failure, in the same order, so index 2 is again toggleOverlay.
    const auto records = log.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].target, "varnex_lib::shortcuts");
    EXPECT_EQ(records[2].level, varnex::log::Level::error);
    EXPECT_EQ(records[2].message, "shortcut toggleOverlay not registered: toggleOverlay ist kein Text: 7");
}

TEST(Routing, PressesReachTheCaptureFlowOrTheOverlay) {
    FakeShortcutHost host;
    ASSERT_EQ(register_settings_shortcuts(host), FailureList{});
    varnex::log::Capture log;

    // Hotkeys report both press and release; acting on both would run each action twice.
    host.press("CommandOrControl+Shift+1", shell::facilities::ShortcutState::Released);
    EXPECT_TRUE(log.records().empty()) << "a release does nothing";

    host.press("CommandOrControl+Shift+1");
    host.press("CommandOrControl+Shift+2");
    // Captures run on other threads, so the test has to wait for both before it looks at them.
    ASSERT_TRUE(host.wait_captures(2));
    {
        // The capture threads write this list, so it is read under its lock.
        std::lock_guard lock(host.capture_mutex);
        // The two threads may finish in either order; a set checks that both modes came without
        // fixing which was first.
        std::set<varnex_lib::capture::CaptureMode> modes;
        for (const auto& [mode, thread] : host.captures) {
            modes.insert(mode);
            EXPECT_NE(thread, std::this_thread::get_id()) << "the capture runs on a thread of its own";
        }
        EXPECT_EQ(modes.size(), 2u);
    }
    host.press("CommandOrControl+Shift+Space");
    host.press("CommandOrControl+Shift+Enter");
    // Overlay events are there as soon as press returns, so no wait is needed, unlike for the
    // captures.
    EXPECT_EQ(host.events, (std::vector<SentEvent>{{"overlay", "overlay://toggle", "null"},
                                                   {"overlay", "overlay://interact", "null"}}));
    std::vector<std::string> lines;
    for (const auto& r : log.records()) lines.push_back(r.message);
    // The lines follow the order of the presses and quote the accelerator as the settings spell
    // it.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"shortcut CommandOrControl+Shift+1 -> capture Fullscreen",
                                        "shortcut CommandOrControl+Shift+2 -> capture Region",
                                        "shortcut CommandOrControl+Shift+Space -> overlay://toggle",
                                        "shortcut CommandOrControl+Shift+Enter -> overlay://interact"}));

    // A missing window must end in a log line and not in a failure of the key press.
    host.missing_windows.insert("overlay");
    host.press("CommandOrControl+Shift+Space");
    EXPECT_TRUE(log.contains("varnex_lib::shortcuts",
                             "could not send overlay://toggle to 'overlay': window 'overlay' not found"));
}

TEST(Apply, ReleasesThenRegistersAndAnnounces) {
    FakeShortcutHost host;
    ASSERT_EQ(register_settings_shortcuts(host), FailureList{});
    // Only region changes; the other rows are absent and fall back to their defaults, which were
    // held before and must be released first to be registered again.
    host.write_settings(R"({"settings":{"shortcuts":{"region":"Ctrl+Alt+R"}}})");
    varnex::log::Capture log;
    EXPECT_EQ(shortcuts_apply(host), FailureList{});
    EXPECT_EQ(host.held_canonical(),
              (std::vector<std::string>{"control+alt+KeyR", "shift+control+Digit1", "shift+control+Enter",
                                        "shift+control+Space"}));
    // The event is sent even when nothing failed, with an empty list as its payload.
    EXPECT_EQ(host.events, (std::vector<SentEvent>{{"main", "shortcuts://applied", "[]"}}));
    EXPECT_TRUE(log.contains("varnex_lib::shortcuts", "shortcuts applied, 0 failure(s)"));
    // The list is already stored, so a limit of zero is enough to get it.
    EXPECT_EQ(wait_shortcut_failures(host.failures_state, std::chrono::milliseconds(0)).value(),
              FailureList{});
}

TEST(Apply, ReleaseFailuresComeBeforeRegistrationFailures) {
    FakeShortcutHost host;
    ASSERT_EQ(register_settings_shortcuts(host), FailureList{});
    // The old region shortcut can't be released, so it stays held while the new settings are
    // registered.
    host.refuse_release.insert("shift+control+Digit2");
    host.write_settings(R"({"settings":{"shortcuts":{"fullscreen":"Esc"}}})");
    const auto failures = shortcuts_apply(host);
    ASSERT_EQ(failures.size(), 3u);
    // Three failures in all: one from the release, then fullscreen and region from the
    // registration. Release failures name the canonical text, registration failures the text from
    // the settings.
    EXPECT_EQ(failures[0],
              (ShortcutFailure{"shift+control+Digit2", "altes Kürzel nicht freigegeben: X error 2"}));
    EXPECT_EQ(failures[1], (ShortcutFailure{"Esc", std::string(ESC_RESERVED)}));
    // The new region text is the one still held under its old registration.
    EXPECT_EQ(failures[2].accelerator, "CommandOrControl+Shift+2");
    EXPECT_EQ(failures[2].message, "HotKey already registered: shift+control+Digit2");

    // The kept shortcut stays in the list, after the new ones, so the next apply tries it again.
    std::vector<std::string> registered;
    // Fullscreen failed as Escape, so only toggleOverlay and interact were newly registered; the
    // kept one follows them.
    for (const auto& s : host.failures_state.registered()) registered.push_back(s.canonical());
    EXPECT_EQ(registered, (std::vector<std::string>{"shift+control+Space", "shift+control+Enter",
                                                    "shift+control+Digit2"}));
    ASSERT_EQ(host.events.size(), 1u);
    // The window receives the same list, in the same order, as the caller.
    EXPECT_EQ(host.events[0].payload, shortcut_failures_to_json(failures));

    host.missing_windows.insert("main");
    varnex::log::Capture log;
    // Only the log matters in this second apply: without a main window the event is lost, but the
    // work still runs.
    shortcuts_apply(host);
    EXPECT_TRUE(
        log.contains("varnex_lib::shortcuts", "could not send shortcuts://applied: window 'main' not found"));
}

TEST(Apply, WithNothingRegisteredRegistersTheFourAnew) {
    FakeShortcutHost host;
    // A broken file at start leaves nothing registered, so the later apply has nothing to release
    // and must still register all four once the file is good.
    host.write_settings("garbage");
    EXPECT_EQ(register_settings_shortcuts(host).size(), 4u);
    host.write_settings(R"({"settings":{}})");
    EXPECT_EQ(shortcuts_apply(host), FailureList{});
    EXPECT_EQ(host.held.size(), 4u);
}

TEST(FailureState, JsonFormAndWaiting) {
    EXPECT_EQ(shortcut_failures_to_json({}), "[]");
    EXPECT_EQ(shortcut_failures_to_json({{"region", "a \"b\""}, {"x", "ü"}}),
              R"([{"accelerator":"region","message":"a \"b\""},{"accelerator":"x","message":"ü"}])");

    ShortcutFailures state;
    auto early = wait_shortcut_failures(state, std::chrono::milliseconds(30));
    ASSERT_FALSE(early.has_value());
    // The limit is given in whole seconds, so 30 ms reads as 0.
    EXPECT_EQ(early.error(), "Registrierung nach 0 s nicht abgeschlossen");

    // Every waiter wakes when the list is stored, well before its limit.
    std::vector<std::thread> waiters;
    // Each thread writes only its own slot, and the slots are read after the joins, so they need
    // no lock.
    std::vector<std::optional<FailureList>> got(3);
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] { got[i] = state.wait(std::chrono::seconds(20)); });
    // Gives the threads time to block inside wait, so that the store has to wake them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto started = std::chrono::steady_clock::now();
    set_shortcut_failures(state, {{"interact", "m"}});
    for (auto& t : waiters) t.join();
    // Half the waiters' limit of 20 s: a waiter that missed the wake-up and ran to its timeout
    // would exceed it, while a slow machine still has room.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    for (const auto& list : got) EXPECT_EQ(list, (FailureList{{"interact", "m"}}));
}

}  // namespace
