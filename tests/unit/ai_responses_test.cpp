/*
 * Drives SseReader with hand-written event streams and checks both what it passes to its sink and
 * how the stream ends. Raw chunks go into feed(), text deltas come out at once as JSON for the
 * page, and the whole answer or an error comes back once the stream is decided. A stream that
 * feed() leaves open is closed with end_of_body(), which turns the missing completion into an
 * error. Tables of cases cover line framing, UTF-8, JSON faults, server errors and size limits,
 * and a last test follows one reader through many small feeds.
 */
#include <gtest/gtest.h>

#include "src/ai/responses.hpp"

namespace varnex_lib::ai {
namespace {

// Everything one stream produced: the sink's events in order, the final result and which call
// delivered it.
struct StreamRun {
    std::vector<std::string> events;  // JSON texts sent to the page
    // Starts as a successful empty answer only because the type needs a value; read_stream
    // overwrites it on both of its return paths.
    StreamResult result = std::string();
    // True when feed() itself returned the result, false when end_of_body() had to supply it.
    bool decided = false;
};

// Feeds the chunks one by one; a stream that is still open afterwards ends with its body.
StreamRun read_stream(const std::vector<std::string>& chunks) {
    StreamRun run;
    // The sink writes into run through a reference, so run has to be declared before the reader.
    // It reports success each time, which means these tests never stop a stream from the page's
    // side.
    SseReader reader([&run](std::string json) -> std::expected<void, std::string> {
        run.events.push_back(std::move(json));
        return {};
    });
    for (const auto& chunk : chunks) {
        // An empty optional means the stream is still open. The first engaged one, answer or
        // error, is final, so later chunks are not fed.
        if (auto result = reader.feed(chunk)) {
            run.result = std::move(*result);
            run.decided = true;
            return run;
        }
    }
    run.result = reader.end_of_body();
    return run;
}

// The text goes into the JSON unescaped, so a caller must write JSON escapes itself: delta("
// \\n\\t") sends backslash sequences that the reader decodes to a line feed and a tab. The two
// line feeds at the end finish the data line and dispatch the event.
std::string delta(std::string_view text) {
    return R"(data: {"type":"response.output_text.delta","delta":")" + std::string(text) + "\"}\n\n";
}
const std::string kCompleted = "data: {\"type\":\"response.completed\",\"response\":{}}\n\n";
// The page's form of a delta. It is compared as text, so key order and the absence of blanks
// matter.
std::string delta_event(std::string_view text) {
    return R"({"type":"delta","text":")" + std::string(text) + "\"}";
}

// One stream and its outcome. With an answer set, kind and message are not looked at; without one,
// the stream must fail with that kind.
struct Case {
    const char* name;
    // Chunk borders carry no meaning in the protocol; a row cuts the stream wherever it wants to
    // stress the reader.
    std::vector<std::string> chunks;
    std::vector<std::string> deltas;  // the texts of the "delta" events
    std::optional<std::string> answer;
    AiErrorKind kind = AiErrorKind::Api;
    // Left empty in a failing row, it leaves the error text unchecked.
    std::string message;
};

// An event's type is taken from its JSON, not from its event field, which shows up only in error
// texts. One blank after the colon belongs to the field syntax and a second one to the value, so
// "event:  odd" is quoted with a blank left over. Extra blanks before JSON, a lone carriage return
// and the line feed joining two data lines all survive because JSON treats them as white space
// between tokens.
TEST(SseReader, ChunkTable) {
    // The literal is broken before the "e" because a hex escape takes every hex digit that
    // follows: "\x9Fe" would be read as one oversized escape.
    const std::string umlaut = delta(
        "Gr\xC3\xB6\xC3\x9F"
        "e");
    // The 52 bytes before the text and "Gr" put 0xC3 at index 54, so split is 55: the first chunk
    // ends with 0xC3 and the second begins with 0xB6. Decoding each chunk by itself would fail
    // here.
    const std::size_t split = umlaut.find('\xC3') + 1;  // inside the first two-byte character
    // The byte index in the UTF-8 errors counts from the start of the line, and "data: " takes
    // indexes 0 to 5, hence 6. 0xC3 followed by 0x28 is invalid after one byte, while 0xE2 0x82 is
    // the start of a three-byte character cut off by the line end. A bad line also discards the
    // good delta before it in the same chunk, whereas completion keeps the deltas before it and
    // ignores those after it. Deltas forwarded earlier stay with the page even if the answer then
    // fails, as in the white-space-only row.
    const Case cases[] = {
        {"two deltas", {delta("Hal"), delta("lo"), kCompleted}, {"Hal", "lo"}, "Hallo"},
        {"utf-8 character split across chunks",
         {umlaut.substr(0, split), umlaut.substr(split), kCompleted},
         {"Gr\xC3\xB6\xC3\x9F"
          "e"},
         "Gr\xC3\xB6\xC3\x9F"
         "e"},
        {"one byte at a time",
         [&] {
             std::vector<std::string> bytes;
             // Builds a string of one character per byte, so every line end and field name is cut
             // across feeds.
             for (char c : delta("ab") + kCompleted) bytes.emplace_back(1, c);
             return bytes;
         }(),
         {"ab"},
         "ab"},
        {"crlf line ends",
         {"event: response.output_text.delta\r\ndata: "
          "{\"type\":\"response.output_text.delta\",\"delta\":\"x\"}\r\n\r\n"
          "data: {\"type\":\"response.completed\"}\r\n\r\n"},
         {"x"},
         "x"},
        {"a lone carriage return does not end a line",
         {"data: {\"type\":\"response.output_text.delta\",\r\"delta\":\"y\"}\n\n", kCompleted},
         {"y"},
         "y"},
        {"comments and unknown fields",
         {": keep-alive\n\nid: 4\nretry: 10\n" + delta("k"), ":\n", kCompleted},
         {"k"},
         "k"},
        {"data with zero, one or two blanks",
         {"data:{\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\n\n", delta("b"),
          "data:  {\"type\":\"response.output_text.delta\",\"delta\":\"c\"}\n\n", kCompleted},
         {"a", "b", "c"},
         "abc"},
        {"a value after two blanks keeps one",
         {"event:  odd\ndata: {}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Unerwartetes Ereignis von OpenAI (ohne `type`):  odd"},
        {"a later event field replaces an earlier one",
         {"event: a\nevent:b\ndata: {}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Unerwartetes Ereignis von OpenAI (ohne `type`): b"},
        {"two data lines are joined by a line feed",
         {"data: {\"type\":\"response.output_text.delta\",\ndata: \"delta\":\"j\"}\n\n", kCompleted},
         {"j"},
         "j"},
        {"a blank line without data dispatches nothing",
         {"event: x\n\n\n", delta("z"), kCompleted},
         {"z"},
         "z"},
        {"end without completion",
         {delta("a"), delta("b"), "data: {\"type\":\"response.out"},
         {"a", "b"},
         std::nullopt,
         AiErrorKind::Aborted,
         "Die Verbindung zu OpenAI ist abgebrochen, bevor die Antwort vollständig war."},
        {"bad utf-8 line drops the events of its chunk",
         {delta("a") + "data: \xC3\x28\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Antwort von OpenAI ist kein gültiges UTF-8: invalid utf-8 sequence of 1 bytes from index 6"},
        {"incomplete utf-8 at a line end",
         {"data: \xE2\x82\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Antwort von OpenAI ist kein gültiges UTF-8: incomplete utf-8 byte sequence from index 6"},
        {"data that is not JSON", {"data: [DONE]\n\n"}, {}, std::nullopt, AiErrorKind::Api, ""},
        {"no type",
         {"event: odd\ndata: {\"delta\":\"x\"}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Unerwartetes Ereignis von OpenAI (ohne `type`): odd"},
        {"type that is no text",
         {"data: {\"type\":5}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Unerwartetes Ereignis von OpenAI (ohne `type`): "},
        {"delta without text",
         {"event: response.output_text.delta\ndata: "
          "{\"type\":\"response.output_text.delta\",\"delta\":1}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Unerwartetes Ereignis von OpenAI (Delta ohne Text): response.output_text.delta"},
        {"empty delta is forwarded", {delta(""), delta("a"), kCompleted}, {"", "a"}, "a"},
        {"refusal pieces form the answer",
         {"data: {\"type\":\"response.refusal.delta\",\"delta\":\"Nein\"}\n\n", kCompleted},
         {"Nein"},
         "Nein"},
        {"other types are ignored",
         {"data: {\"type\":\"response.created\"}\n\n", delta("q"), kCompleted},
         {"q"},
         "q"},
        {"white-space-only answer",
         {delta(" \\n\\t"), kCompleted},
         {" \n\t"},
         std::nullopt,
         AiErrorKind::Api,
         "Die KI hat eine leere Antwort geliefert."},
        {"answer is not trimmed", {delta(" a "), kCompleted}, {" a "}, " a "},
        {"nothing after completion in the same chunk", {delta("a") + kCompleted + delta("b")}, {"a"}, "a"},
        {"failed with rate limit",
         {"data: "
          "{\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"rate_limit_exceeded\","
          "\"message\":\"m\"}}}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::RateLimited,
         "Zu viele Anfragen an OpenAI (429). Bitte kurz warten und erneut versuchen."},
        {"failed with quota",
         {"data: "
          "{\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"insufficient_quota\"}}}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::QuotaExceeded,
         "Das OpenAI-Kontingent ist aufgebraucht (429). Bitte Abrechnung/Guthaben des Kontos prüfen."},
        {"failed with another code",
         {"data: "
          "{\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"model_not_found\",\"message\":"
          "\"no such model\"}}}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "OpenAI meldet einen Fehler: no such model"},
        {"failed without error",
         {"data: {\"type\":\"response.failed\",\"response\":{\"error\":null}}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "OpenAI meldet einen Fehler: Die Anfrage ist fehlgeschlagen."},
        {"incomplete with reason",
         {"data: "
          "{\"type\":\"response.incomplete\",\"response\":{\"incomplete_details\":{\"reason\":\"max_output_"
          "tokens\"}}}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Die Antwort ist unvollständig (Grund: max_output_tokens)."},
        {"incomplete without reason",
         {"data: {\"type\":\"response.incomplete\",\"response\":5}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "Die Antwort ist unvollständig (Grund: unbekannt)."},
        {"error event",
         {"data: {\"type\":\"error\",\"code\":\"x\",\"message\":\"kaputt\"}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "OpenAI meldet einen Fehler: kaputt"},
        {"error event without message",
         {"data: {\"type\":\"error\"}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::Api,
         "OpenAI meldet einen Fehler: Unbekannter Fehler im Antwortstrom."},
        {"error event with quota code",
         {"data: {\"type\":\"error\",\"code\":\"insufficient_quota\"}\n\n"},
         {},
         std::nullopt,
         AiErrorKind::QuotaExceeded,
         "Das OpenAI-Kontingent ist aufgebraucht (429). Bitte Abrechnung/Guthaben des Kontos prüfen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRun run = read_stream(c.chunks);
        // The sink receives JSON text, so the plain texts of the row are escaped again before
        // comparing. Only line feed and tab need it here; a row with a quote, a backslash or
        // another control character would need more cases. Non-ASCII bytes are expected unescaped.
        std::vector<std::string> expected;
        for (const auto& d : c.deltas) {
            std::string escaped;
            for (char ch : d) {
                if (ch == '\n') {
                    escaped += "\\n";
                } else if (ch == '\t') {
                    escaped += "\\t";
                } else {
                    escaped += ch;
                }
            }
            expected.push_back(delta_event(escaped));
        }
        // Checked for failing rows too, since it shows which deltas were out before the error.
        EXPECT_EQ(run.events, expected);
        if (c.answer) {
            // An ASSERT, because the next line dereferences the result. It leaves the whole test,
            // so the rows after a failure here do not run.
            ASSERT_TRUE(run.result) << run.result.error().message;
            EXPECT_EQ(*run.result, *c.answer);
        } else {
            ASSERT_FALSE(run.result);
            EXPECT_EQ(run.result.error().kind, c.kind);
            // Among the failing rows only the "[DONE]" one has no message; the test below looks at
            // that text.
            if (!c.message.empty()) {
                EXPECT_EQ(run.result.error().message, c.message);
            }
        }
    }
}

TEST(SseReader, UnreadableJsonNamesTheReadersFault) {
    // The reader's message quotes what it read of the bad token, so its length is the stream's.
    const std::string long_text(100'000, 'x');
    // In "[DONE]" the bracket opens an array at column 1 and the D at column 2 is the fault. In
    // "blanks only" one blank of the two is left as data, which is enough to be parsed and
    // refused. In the nested row 45 characters stand before the first bracket, so column 173 is
    // the 128th bracket (45 + 128): parsing stops there instead of recursing 200000 levels.
    const struct {
        const char* name;
        std::string chunk;
        std::string starts;  // after "Unlesbare Antwort von OpenAI: "
        std::string ends;
    } cases[] = {
        {"not JSON", "data: [DONE]\n\n", "syntax error while parsing value", " at line 1 column 2"},
        {"blanks only", "data:  \n\n", "syntax error while parsing value", ""},
        {"nested 200000 deep",
         "data: {\"type\":\"response.output_text.delta\",\"delta\":" + std::string(200'000, '[') + "\n\n",
         "recursion limit exceeded at line 1 column 173", ""},
        {"long unterminated string",
         R"(data: {"type":"response.output_text.delta","delta":")" + long_text + "\n\n",
         // The message is cut to the length a German text may take from the server.
         "syntax error while parsing value - invalid string: missing closing quote; last read: '\"" +
             std::string(500, 'x'),
         "xxx…"},
    };
    for (const auto& c : cases) {
        StreamRun run = read_stream({c.chunk});
        ASSERT_FALSE(run.result) << c.name;
        EXPECT_EQ(run.result.error().kind, AiErrorKind::Api) << c.name;
        const std::string& message = run.result.error().message;
        // The parser's text must follow the German words directly, with no exception name or
        // number between them.
        const std::string prefix = "Unlesbare Antwort von OpenAI: " + c.starts;
        EXPECT_TRUE(message.starts_with(prefix)) << c.name << ": " << message.substr(0, 200);
        // An empty ending matches any message, so those rows check only the start.
        EXPECT_TRUE(message.ends_with(c.ends)) << c.name << ": " << message.substr(message.size() - 80);
        EXPECT_TRUE(run.events.empty()) << c.name;
    }
}

TEST(SseReader, BoundsTheAnswerAndEachEvent) {
    // Two halves add up to exactly the answer limit, which the end of this test relies on: the
    // limit has to be even.
    const std::string half(kAnswerLimitBytes / 2, 'a');
    // Three times as long as the 1000 characters the expected messages keep before the "…".
    const std::string long_message(3000, 'm');
    struct Bounded {
        const char* name;
        std::vector<std::string> chunks;
        // How many events reached the sink before the reader gave up.
        std::size_t deltas;
        std::string message;
    };
    // The first two deltas fill the limit exactly, so one more byte is refused and not forwarded.
    // The event limit is hit in two ways: by a line that never ends, whose length is the limit
    // plus 7 with its "data: ", and by two finished lines that are each short enough but together,
    // with the joining line feed, pass it. No blank line follows in either, so the size must be
    // checked while the event is still growing.
    const Bounded cases[] = {
        {"the delta that would pass the answer limit is not forwarded",
         {delta(half), delta(half), delta("b"), delta("c")},
         2,
         "Die Antwort ist zu lang (Grenze 1 MB) und wurde abgebrochen. Der Text bis hierher bleibt stehen."},
        {"an unfinished line past the event limit",
         {"data: " + std::string(kEventLimitBytes / 2, 'x'), std::string(kEventLimitBytes / 2 + 1, 'x')},
         0,
         "Unlesbare Antwort von OpenAI: ein Ereignis ist länger als 8 MB"},
        {"data lines past the event limit",
         {"data: " + std::string(kEventLimitBytes / 2, 'x') + "\n",
          "data: " + std::string(kEventLimitBytes / 2, 'x') + "\n"},
         0,
         "Unlesbare Antwort von OpenAI: ein Ereignis ist länger als 8 MB"},
        {"the server's message is cut",
         {"data: {\"type\":\"error\",\"message\":\"" + long_message + "\"}\n\n"},
         0,
         "OpenAI meldet einen Fehler: " + std::string(1000, 'm') + "…"},
        {"so is the reason of an incomplete answer",
         {"data: {\"type\":\"response.incomplete\",\"response\":{\"incomplete_details\":{\"reason\":\"" +
          long_message + "\"}}}\n\n"},
         0,
         "Die Antwort ist unvollständig (Grund: " + std::string(1000, 'm') + "…)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRun run = read_stream(c.chunks);
        // The limit must end the stream inside feed(). If the error came only from end_of_body(),
        // an endless stream would go on filling memory.
        EXPECT_TRUE(run.decided);
        EXPECT_EQ(run.events.size(), c.deltas);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), AiError(AiErrorKind::Api, c.message));
    }
    // Exactly at the limit is still an answer.
    StreamRun full = read_stream({delta(half), delta(half), kCompleted});
    ASSERT_TRUE(full.result);
    EXPECT_EQ(full.result->size(), kAnswerLimitBytes);
}

TEST(SseReader, HoldsOnlyTheUnfinishedLine) {
    std::vector<std::string> events;
    SseReader reader([&](std::string json) -> std::expected<void, std::string> {
        events.push_back(std::move(json));
        return {};
    });
    std::string answer;
    // Each feed holds one complete event, so each must forward one delta and leave the stream
    // open; after 1000 rounds the answer is 6000 bytes long.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_FALSE(reader.feed(delta("piece ")));
        answer += "piece ";
    }
    EXPECT_EQ(events.size(), 1000u);
    // answer() can be read while the stream is still open and holds the text so far.
    EXPECT_EQ(reader.answer(), answer);
    auto done = reader.feed(kCompleted);
    // Two layers: the optional says that the stream is decided, the value inside says that it
    // succeeded. Hence the double dereference below.
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(**done, answer);
}

}  // namespace
}  // namespace varnex_lib::ai
