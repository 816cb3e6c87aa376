/*
 * Runs questions about a screen capture from the request to the events the page sees, with a fake
 * host and an AI address where nobody answers. A first question names a capture and a region; its
 * prepared image is kept, and follow-up questions reuse that image. Requests refused early must
 * give a single error event, without "started" and without a log line about sending. The fixture
 * holds one capture, number 4, and collects the events through its sink.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "log/log.hpp"
#include "src/capture/capture_ask.hpp"
#include "src/capture/selection_image.hpp"
#include "tests/support/capture_fakes.hpp"
#include "tests/support/fake_credentials.hpp"

namespace {

using namespace varnex_lib;
using capture::Rect;

// The API key and the credential store are global to the process, so SetUp puts both in place for
// each test and TearDown takes them away again.
class CaptureAsk : public ::testing::Test {
  protected:
    void SetUp() override {
        // With the fake store in place the key comes from the environment alone, so unsetting the
        // variable is enough to get "missingKey".
        platform::set_credential_store(std::make_shared<varnex_test::FakeCredentialStore>());
        setenv("OPENAI_API_KEY", "sk-capture-test", 1);
        // Number 4 is the current capture in all tests; 3 and 9 stand for ones that are gone. The
        // image is 40x30, which the region cases count on.
        host.captures.store_capture(
            std::make_shared<const image::RgbaImage>(varnex_test::gradient_image(40, 30)), 4, {0, 0, 40, 30});
    }
    void TearDown() override {
        unsetenv("OPENAI_API_KEY");
        platform::set_credential_store(nullptr);
    }

    // Parses each event so that tests can look at its fields. The tests read the events without
    // the lock right after a call, which relies on the call having sent its last event before it
    // returns.
    ai::AiEventSink sink() {
        return [this](std::string json) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex);
            events.push_back(nlohmann::json::parse(json));
            return {};
        };
    }
    capture::CaptureAskRequest ask(capture::CaptureId id, std::optional<Rect> region) {
        return {id, region, "gpt-test", "low", "Beschreibe."};
    }
    // The earlier turns are all alike, without a question and with the answer "a", because the
    // cases depend on their number only.
    capture::CaptureFollowUpRequest follow_up(capture::CaptureId id, std::size_t turns,
                                              std::string question) {
        return {
            id,      "gpt-test", "low", "Beschreibe.", std::vector<capture::Turn>(turns, {std::nullopt, "a"}),
            question};
    }
    // The only event, which must be an "error".
    std::pair<std::string, std::string> only_error() {
        // An EXPECT goes on after a failure, so the next line has to guard against an empty list.
        // The empty pair it returns then fails the caller's comparison as well.
        EXPECT_EQ(events.size(), 1u);
        if (events.empty() || events[0]["type"] != "error") return {};
        return {events[0]["error"]["kind"], events[0]["error"]["message"]};
    }

    varnex_test::FakeHost host;
    // Nothing listens on this local port, so a request that gets past the checks ends in an error
    // event.
    ai::AiState ai_state{"http://127.0.0.1:9", ai::build_http_client().value_or(nullptr)};
    std::mutex mutex;
    std::vector<nlohmann::json> events;
};

TEST_F(CaptureAsk, EarlyErrorsComeAsOneErrorEventWithoutStarted) {
    struct Case {
        const char* name;
        bool key;
        capture::CaptureId id;
        std::optional<Rect> region;
        std::string kind, message;
        // Text of the exception the fake host throws during image preparation; unset, the
        // preparation runs normally.
        std::optional<std::string> preparation_throws = std::nullopt;
    };
    // Each region row breaks one rule: width 0 is empty, and 30 + 11 = 41 passes the width of 40.
    // The crash row uses a region that fits (1 + 30 = 31, 2 + 20 = 22), so only the thrown
    // exception can make it fail.
    const Case cases[] = {
        {"no key", false, 4, std::nullopt, "missingKey", ""},
        {"stale", true, 3, std::nullopt, "invalidInput", "Aufnahme 3 ist nicht mehr vorhanden (aktuell: 4)"},
        {"empty", true, 4, Rect{5, 5, 0, 10}, "invalidInput",
         "Leerer Bereich Rect { x: 5, y: 5, width: 0, height: 10 }"},
        {"outside", true, 4, Rect{30, 0, 11, 1}, "invalidInput",
         "Bereich Rect { x: 30, y: 0, width: 11, height: 1 } liegt außerhalb des Bildes 40x30"},
        {"preparation crashed", true, 4, Rect{1, 2, 30, 20}, "api",
         "Bildaufbereitung abgestürzt: task crop_region_png failed: kein Speicher", "kein Speicher"},
    };
    for (const Case& c : cases) {
        events.clear();
        // Set on every pass, which also clears the exception of the row before.
        host.blocking_throws = c.preparation_throws;
        if (!c.key) unsetenv("OPENAI_API_KEY");
        // Made anew for each row, so the check for the log line concerns this row alone.
        varnex::log::Capture log;
        capture::capture_ask(host, ai_state, ask(c.id, c.region), sink());
        const auto [kind, message] = only_error();
        EXPECT_EQ(kind, c.kind) << c.name;
        if (!c.message.empty()) EXPECT_EQ(message, c.message) << c.name;
        EXPECT_FALSE(log.contains("varnex_lib::capture", "sending region")) << c.name;
        // A refused question must leave no image behind for a follow-up to use.
        EXPECT_FALSE(host.captures.clone_sent_region(c.id)) << c.name;
        // Puts the key back for the next row, whether or not this one removed it.
        setenv("OPENAI_API_KEY", "sk-capture-test", 1);
    }
}

TEST_F(CaptureAsk, APreparedImageIsKeptAndSent) {
    varnex::log::Capture log;
    capture::capture_ask(host, ai_state, ask(4, Rect{1, 2, 30, 20}), sink());
    EXPECT_TRUE(
        log.contains("varnex_lib::capture",
                     "capture 4: sending region Some(Rect { x: 1, y: 2, width: 30, height: 20 }) to the AI"));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["type"], "started");
    EXPECT_EQ(events.back()["type"], "error");  // nothing listens on the test address
    // The image is kept although the request itself failed, so a follow-up can still be asked.
    const auto kept = host.captures.clone_sent_region(4);
    ASSERT_TRUE(kept);
    // A PNG file starts with 0x89 followed by "PNG", so index 1 holds the P.
    EXPECT_EQ((**kept)[1], 'P');

    capture::capture_ask(host, ai_state, ask(4, std::nullopt), sink());
    EXPECT_TRUE(log.contains("varnex_lib::capture", "capture 4: sending region None to the AI"));
}

TEST_F(CaptureAsk, FollowUpChecksInOrder) {
    // The eight bytes of the PNG signature are enough, as these tests never need the image
    // decoded.
    host.captures.keep_sent_region(
        4, std::make_shared<const std::vector<std::uint8_t>>(
               std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    struct Case {
        const char* name;
        bool key;
        capture::CaptureId id;
        std::size_t turns;
        std::string question;
        std::string kind, message;
    };
    // The first rows break several rules at once to fix the order: the missing key wins over the
    // blank question, and the blank question wins over the ten turns. U+3000, the ideographic
    // space, counts as blank too. Ten earlier turns are refused because the new question would be
    // the eleventh.
    const Case cases[] = {
        {"no key beats blank question", false, 4, 10, "   ", "missingKey", ""},
        {"blank question", true, 4, 10, " \t\u3000", "invalidInput", "Die Rückfrage ist leer."},
        {"ten turns", true, 4, 10, "und?", "invalidInput",
         "Höchstens 10 Fragen je Aufnahme. Für weitere neu aufnehmen."},
        {"other capture", true, 3, 1, "und?", "invalidInput",
         "Ausschnitt von Aufnahme 3 ist nicht mehr vorhanden (zuletzt gesendet: 4)"},
    };
    for (const Case& c : cases) {
        events.clear();
        if (!c.key) unsetenv("OPENAI_API_KEY");
        varnex::log::Capture log;
        capture::capture_follow_up(host.captures, ai_state, follow_up(c.id, c.turns, c.question), sink());
        const auto [kind, message] = only_error();
        EXPECT_EQ(kind, c.kind) << c.name;
        if (!c.message.empty()) EXPECT_EQ(message, c.message) << c.name;
        EXPECT_FALSE(log.contains("varnex_lib::capture", "follow-up after")) << c.name;
        setenv("OPENAI_API_KEY", "sk-capture-test", 1);
    }
    events.clear();
    varnex::log::Capture log;
    // Nine earlier turns plus this question make ten, the most that is allowed.
    capture::capture_follow_up(host.captures, ai_state, follow_up(4, 9, " warum? "), sink());
    EXPECT_TRUE(log.contains("varnex_lib::capture", "capture 4: follow-up after 9 turn(s)"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["type"], "started");

    // With nothing kept the message differs from the one for another capture, which also names the
    // number last sent.
    host.captures.clear_sent_region();
    events.clear();
    capture::capture_follow_up(host.captures, ai_state, follow_up(4, 0, "q"), sink());
    EXPECT_EQ(only_error().second, "Ausschnitt von Aufnahme 4 ist nicht vorhanden");
}

// No earlier turn is a follow-up too. The question goes to the driver as the page typed it, blanks
// and all; the driver trims it only when it builds the message.
TEST_F(CaptureAsk, AFollowUpWithNoEarlierTurnCarriesTheSentRegionAndTheQuestionAsTyped) {
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    host.captures.keep_sent_region(4, std::make_shared<const std::vector<std::uint8_t>>(png));
    varnex::log::Capture log;
    // Only builds the request and sends nothing, so its fields can be compared directly.
    const auto request = capture::follow_up_request(host.captures, follow_up(4, 0, "  und links?\u3000"));
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_TRUE(log.contains("varnex_lib::capture", "capture 4: follow-up after 0 turn(s)"));
    EXPECT_EQ(request->model, "gpt-test");
    EXPECT_EQ(request->reasoning_effort, "low");
    EXPECT_EQ(request->instructions, "Beschreibe.");
    EXPECT_TRUE(request->history.empty());
    EXPECT_EQ(request->text, "  und links?\u3000");
    ASSERT_TRUE(request->image);
    EXPECT_EQ(request->image->bytes, png);
    EXPECT_EQ(request->image->mime, "image/png");
}

TEST_F(CaptureAsk, SelectionImageRunsOnTheBlockingPool) {
    const auto jpeg = capture::selection_image(host, 4);
    ASSERT_TRUE(jpeg);
    // 0xFF is the first byte of every JPEG file.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ(capture::selection_image(host, 9).error(), "Aufnahme 9 ist nicht mehr vorhanden (aktuell: 4)");
}

}  // namespace
