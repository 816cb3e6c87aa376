/*
 * Fixes the exact written forms of errors and events: JSON, plain text and debug text. It also
 * checks that a failed delivery is logged and goes no further. The error's JSON object is nested
 * unchanged in the error event, so changing its form changes both outputs. Damaged UTF-8 and
 * unprintable characters get cases of their own, because the JSON and debug writers treat them
 * differently or have to repair them.
 */
#include <gtest/gtest.h>

#include "src/ai/error.hpp"
#include "src/ai/events.hpp"
#include "tests/support/ai_log.hpp"

namespace varnex_lib::ai {
namespace {

TEST(AiError, KindsHaveTheirNamesInOrder) {
    // A row's position is the numeric value of its kind, so inserting or reordering enumerators
    // has to be matched here.
    const std::pair<const char*, const char*> names[] = {
        {"MissingKey", "missingKey"},
        {"Keychain", "keychain"},
        {"Unauthorized", "unauthorized"},
        {"RateLimited", "rateLimited"},
        {"QuotaExceeded", "quotaExceeded"},
        {"ImageTooLarge", "imageTooLarge"},
        {"Network", "network"},
        {"Aborted", "aborted"},
        {"InvalidInput", "invalidInput"},
        {"Api", "api"},
    };
    // The bound equals the ten rows above; a new kind needs a new row and a higher bound.
    for (int i = 0; i < 10; ++i) {
        auto kind = static_cast<AiErrorKind>(i);
        EXPECT_EQ(variant_name(kind), names[i].first) << i;
        EXPECT_EQ(json_name(kind), names[i].second) << i;
    }
}

TEST(AiError, WrittenForms) {
    // A null text means the plain form is not checked for that row; JSON and debug forms are
    // checked for each.
    struct Case {
        AiError error;
        const char* json;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {AiError(AiErrorKind::MissingKey,
                 "Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben."),
         R"({"kind":"missingKey","message":"Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben."})",
         "MissingKey: Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben.",
         R"(AiError { kind: MissingKey, message: "Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben." })"},
        {AiError(AiErrorKind::Api, "er sagte \"nein\"\nund\\ging"),
         R"({"kind":"api","message":"er sagte \"nein\"\nund\\ging"})", "Api: er sagte \"nein\"\nund\\ging",
         R"(AiError { kind: Api, message: "er sagte \"nein\"\nund\\ging" })"},
        {AiError(AiErrorKind::Network, std::string("a\tb\rc\x01"
                                                   "d\x7f"
                                                   "e",
                                                   9) +
                                           std::string(1, '\0')),
         R"({"kind":"network","message":"a\tb\rc\u0001d)"
         "\x7f"
         R"(e\u0000"})",
         nullptr, R"(AiError { kind: Network, message: "a\tb\rc\u{1}d\u{7f}e\0" })"},
        // Characters that print as nothing, or reorder what follows them, are written as their codes;
        // letters and signs outside ASCII stay.
        {AiError(AiErrorKind::Api,
                 "\u2066A\u2069\u2067B\u2068\u202EC\u00A0D\u3000E\uE000F\uFFFEG\U000E0041H\U0010FFFF"
                 "ü€日😀"),
         "{\"kind\":\"api\",\"message\":"
         "\"\u2066A\u2069\u2067B\u2068\u202EC\u00A0D\u3000E\uE000F\uFFFEG\U000E0041H"
         "\U0010FFFFü€日😀\"}",
         nullptr,
         R"(AiError { kind: Api, message: "\u{2066}A\u{2069}\u{2067}B\u{2068}\u{202e}C\u{a0}D\u{3000}E\u{e000}F\u{fffe}G\u{e0041}H\u{10ffff}ü€日😀" })"},
        {AiError(AiErrorKind::Network, "HTTP-Client nicht verfügbar: x"),
         R"({"kind":"network","message":"HTTP-Client nicht verfügbar: x"})", nullptr,
         R"(AiError { kind: Network, message: "HTTP-Client nicht verfügbar: x" })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ai_error_to_json(c.error), c.json);
        // Guards the comparison, since a null pointer cannot be compared as a string.
        if (c.text) {
            EXPECT_EQ(write_ai_error(c.error), c.text);
        }
        EXPECT_EQ(debug_ai_error(c.error), c.debug);
    }
}

TEST(AiError, InvalidUtf8NeverBreaksTheWriters) {
    // 0xC3 needs a continuation byte and "(" is not one, so 0xC3 alone is replaced and the bracket
    // survives. The final 0xFF becomes a second U+FFFD.
    AiError error(AiErrorKind::Api, "bad \xC3( end \xFF");
    EXPECT_EQ(ai_error_to_json(error),
              "{\"kind\":\"api\",\"message\":\"bad \xEF\xBF\xBD( end \xEF\xBF\xBD\"}");
    EXPECT_EQ(debug_ai_error(error),
              "AiError { kind: Api, message: \"bad \xEF\xBF\xBD( end \xEF\xBF\xBD\" }");
}

TEST(AiEvent, JsonTexts) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the row fails if the id passes
    // through floating point. The model " m " keeps its blanks, and an empty delta is still
    // written as an event.
    const std::pair<AiEvent, const char*> cases[] = {
        {AiEventStarted{7, KeySource::Keychain, "gpt-5-mini"},
         R"({"type":"started","requestId":7,"keySource":"keychain","model":"gpt-5-mini"})"},
        {AiEventStarted{9007199254740993ull, KeySource::Environment, " m "},
         R"({"type":"started","requestId":9007199254740993,"keySource":"environment","model":" m "})"},
        {AiEventDelta{""}, R"({"type":"delta","text":""})"},
        {AiEventDelta{"Größe \"x\" \\ \n\b\f"}, R"({"type":"delta","text":"Größe \"x\" \\ \n\b\f"})"},
        {AiEventDone{"fertig"}, R"({"type":"done","text":"fertig"})"},
        {AiEventError{AiError(AiErrorKind::Aborted, "weg")},
         R"({"type":"error","error":{"kind":"aborted","message":"weg"}})"},
        {AiEventCancelled{}, R"({"type":"cancelled"})"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(write_ai_event(event), text);
}

TEST(AiEvent, ErrorEventCarriesTheRejectionObject) {
    AiError error(AiErrorKind::Keychain, "Der Schlüsselbund des Systems ist nicht erreichbar: x");
    // The expected text is built with ai_error_to_json, so this checks the nesting and leaves the
    // object's own form to the tests above.
    EXPECT_EQ(write_ai_event(AiEventError{error}),
              R"({"type":"error","error":)" + ai_error_to_json(error) + "}");
}

TEST(AiEvent, FailedSendIsLoggedAndSwallowed) {
    // Created before the sends so that it is in place when they log.
    varnex::log::Capture log;
    int calls = 0;
    // Reports failure through its return value, and the counter shows that the sink was really
    // called.
    AiEventSink failing = [&](std::string) -> std::expected<void, std::string> {
        ++calls;
        return std::unexpected(std::string("window gone"));
    };
    // The second send shows that one failure does not stop later events from being tried: two
    // calls and two log entries are expected.
    send_ai_event(failing, AiEventCancelled{});
    send_ai_event(failing, AiEventDelta{"x"});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(varnex_test::count_logged(log, varnex::log::Level::error, "varnex_lib::ai",
                                        "ai event could not reach the webview: window gone"),
              2)
        << varnex_test::dump(log);
}

}  // namespace
}  // namespace varnex_lib::ai
