/*
 * Drives AI requests from start to end without a server and compares the JSON events sent to the
 * page, the log lines and the state left behind. A Recorder supplies the sink that collects the
 * events. The RequestDriver tests hand run_ai_request a finished request or an error, while
 * AskTest goes through ai_ask, where image and key are checked first. The cancel tests place a
 * running request into AiState by hand, so no second thread is needed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "src/ai/mod.hpp"
#include "tests/support/ai_log.hpp"
#include "tests/support/fake_credentials.hpp"

namespace varnex_lib::ai {
namespace {

// The sink keeps a pointer to its Recorder, so the Recorder must outlive it and stay where it is.
// The mutex covers only the writing; the tests read events without it, after the request call has
// returned.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    AiEventSink sink() {
        return [this](std::string json) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex);
            events.push_back(std::move(json));
            return {};
        };
    }
};

ApiKey key() {
    return ApiKey{"sk-test-driver-0001", KeySource::Keychain};
}

TEST(RequestDriver, InputErrorSendsOnlyTheErrorAndTakesAnId) {
    AiState state("http://127.0.0.1:9", nullptr);
    varnex::log::Capture log;
    Recorder first, second;
    // An error in place of a request produces no "started" event, only the error. It still uses up
    // an id, so the two calls take 1 and 2 and the counter ends at 3.
    run_ai_request(state, first.sink(), std::unexpected(AiError(AiErrorKind::MissingKey, "kein Schlüssel")));
    run_ai_request(state, second.sink(), std::unexpected(AiError(AiErrorKind::InvalidInput, "x")));
    EXPECT_EQ(first.events,
              std::vector<std::string>{
                  R"({"type":"error","error":{"kind":"missingKey","message":"kein Schlüssel"}})"});
    EXPECT_EQ(second.events.size(), 1u);
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::warn, "varnex_lib::ai",
                                    "ai request 1 failed: MissingKey: kein Schlüssel"))
        << varnex_test::dump(log);
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::warn, "varnex_lib::ai",
                                    "ai request 2 failed: InvalidInput: x"));
    EXPECT_EQ(state.next_request_id.load(), 3u);
    EXPECT_FALSE(state.running);
}

TEST(RequestDriver, ValidationFailureFollowsStarted) {
    AiState state("http://127.0.0.1:9", nullptr);
    varnex::log::Capture log;
    Recorder recorder;
    // The blank model is refused only after the request has been announced, so "started" goes out
    // first and repeats the model untrimmed. In the log line below, the three blanks after "model"
    // are one separator and the two of the model itself.
    run_ai_request(state, recorder.sink(),
                   KeyedRequest{AiRequest{"  ", "low", "i", {}, "q", std::nullopt}, key()});
    EXPECT_EQ(
        recorder.events,
        (std::vector<std::string>{
            R"({"type":"started","requestId":1,"keySource":"keychain","model":"  "})",
            R"({"type":"error","error":{"kind":"invalidInput","message":"Kein Modell eingestellt."}})"}));
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai",
                                    "ai request 1: model   , key from Keychain"))
        << varnex_test::dump(log);
    EXPECT_FALSE(varnex_test::mentions(log, "sk-test-driver-0001"));
}

TEST(RequestDriver, InputErrorSupersedesTheRunningRequest) {
    AiState state("http://127.0.0.1:9", nullptr);
    auto wakeup = std::make_shared<Wakeup>();
    auto [sender, receiver] = make_cancel_signal(wakeup);
    // Id 41 is chosen by hand and does not move the counter, so the new request gets id 1 and the
    // log reads "41 superseded by 1".
    state.running.emplace(RunningRequest{41, std::move(sender)});
    varnex::log::Capture log;
    Recorder recorder;
    run_ai_request(state, recorder.sink(), std::unexpected(AiError(AiErrorKind::Api, "x")));
    {
        // The receiver is asked while the mutex of its shared Wakeup is held; the block releases
        // it before the test goes on.
        std::lock_guard lock(wakeup->mutex);
        EXPECT_TRUE(receiver.ready_locked());
    }
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai",
                                    "ai request 41 superseded by 1"));
    // The failed request took the place of 41 but must not stay behind as the running one.
    EXPECT_FALSE(state.running);
}

TEST(CancelSignal, SendReportsWhetherTheReceiverWasStillThere) {
    AiState state("x", nullptr);
    auto wakeup = std::make_shared<Wakeup>();
    auto [sender, receiver] = make_cancel_signal(wakeup);
    state.running.emplace(RunningRequest{5, std::move(sender)});
    // An id that is not the running one changes nothing, so a late cancel for an old request can't
    // hit its successor.
    EXPECT_FALSE(ai_cancel(state, 4));
    EXPECT_TRUE(state.running);
    EXPECT_TRUE(ai_cancel(state, 5));
    // The first cancel has already emptied running, so repeating it finds nothing and answers
    // false.
    EXPECT_FALSE(ai_cancel(state, 5));
    EXPECT_FALSE(state.running);

    auto [late_sender, late_receiver] = make_cancel_signal(wakeup);
    state.running.emplace(RunningRequest{6, std::move(late_sender)});
    late_receiver.close();  // that request has decided its race already
    // The id matches, but the receiver is closed, so the cancel comes too late and answers false.
    // The entry is removed all the same.
    EXPECT_FALSE(ai_cancel(state, 6));
    EXPECT_FALSE(state.running);
}

// The store starts empty and the variable unset, so missingKey is the sign that a request got past
// the image checks.
class AskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("OPENAI_API_KEY");
        platform::set_credential_store(std::make_shared<varnex_test::FakeCredentialStore>());
    }
    void TearDown() override { platform::set_credential_store(nullptr); }
    // Each call has its own AiState, so request ids start at 1 again. The sink points to the local
    // recorder, so ai_ask must be done with it when it returns.
    std::vector<std::string> ask(std::optional<std::string> image,
                                 std::optional<std::string> text = std::nullopt) {
        AiState state("http://127.0.0.1:9", nullptr);
        Recorder recorder;
        ai_ask(state, AskRequest{"m", "i", std::move(image), std::move(text), "low"}, recorder.sink());
        return recorder.events;
    }
};

// The message is pasted in without JSON escaping, so it must contain no quotes, backslashes or
// control characters.
std::string error_event(const char* kind, const std::string& message) {
    return std::string(R"({"type":"error","error":{"kind":")") + kind + R"(","message":")" + message + "\"}}";
}

TEST_F(AskTest, ImageChecksComeBeforeTheKey) {
    const std::string too_large =
        "Das Bild ist zu groß für die KI (Grenze 20 MB). Bitte einen kleineren Ausschnitt wählen.";
    std::string png_base64 = "iVBORw0KGgo=";
    // The rows follow the order of the checks: size, Base64, image format, key. The first text
    // would decode to zeros without any signature, yet it is refused for its size. A line break is
    // symbol 10 and is not skipped. An empty string is an image of no bytes, not a missing one,
    // and fails on its format.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::string(kImageBase64Limit + 4, 'A'), error_event("imageTooLarge", too_large)},
        {"iVBO\nRw0KGgo=",
         error_event("invalidInput", "Bild ist kein gültiges Base64: Invalid symbol 10, offset 4.")},
        {"", error_event("invalidInput", "Bildformat nicht unterstützt (PNG, JPEG oder WebP).")},
        {png_base64,
         error_event("missingKey",
                     "Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben.")},
    };
    for (const auto& [image, event] : cases) {
        EXPECT_EQ(ask(image), std::vector<std::string>{event});
    }
}

TEST_F(AskTest, SizeBoundaryOfTheBase64Text) {
    const std::string too_large =
        "Das Bild ist zu groß für die KI (Grenze 20 MB). Bitte einen kleineren Ausschnitt wählen.";
    // The PNG signature followed by zero bytes, as Base64: "iVBORw0KGgo" then "A"s.
    std::string text(kImageBase64Limit, 'A');
    // Twelve characters stand for nine bytes: the eight of the signature and one zero. The length
    // of the text stays the same.
    text.replace(0, 12, "iVBORw0KGgoA");
    text.back() = '=';  // 20,971,520 bytes: accepted, so the key is what fails
    EXPECT_EQ(ask(text), std::vector<std::string>{error_event(
                             "missingKey",
                             "Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben.")});
    // Both texts are equally long, so the length check lets both through and only the decoded size
    // tells them apart.
    text.back() = 'A';  // 20,971,521 bytes: refused by the image check
    EXPECT_EQ(ask(text), std::vector<std::string>{error_event("imageTooLarge", too_large)});
}

TEST_F(AskTest, NeitherImageNorTextStartsAndFails) {
    // With a key present the request gets as far as "started"; the missing content is noticed only
    // after that.
    setenv("OPENAI_API_KEY", "sk-env", 1);
    auto events = ask(std::nullopt);
    // TearDown of this fixture does not clear the variable, so it is done here, before the
    // comparison.
    unsetenv("OPENAI_API_KEY");
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"type":"started","requestId":1,"keySource":"environment","model":"m"})",
                          error_event("invalidInput", "Weder Bild noch Text zum Senden vorhanden.")}));
}

}  // namespace
}  // namespace varnex_lib::ai
