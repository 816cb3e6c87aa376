// `ai_ask` and `ai_cancel` through the program's dispatcher, with AiState managed by a real shell
// application and the answer channel of a test call, against the loopback Responses server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "manifest/context.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"
#include "src/ai/mod.hpp"
#include "src/app/lib.hpp"
#include "tests/support/ai_log.hpp"
#include "tests/support/desktop_harness.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/responses_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using varnex_test::ResponsesServer;

// The value is distinctive so that TearDown can search the captured log for it: after SetUp puts
// it into the environment, no record of the test may contain it.
constexpr const char* kKey = "sk-test-dispatch-5e1b";

// What one dispatched call gave back. The callbacks in invoke() fill it under the mutex while the
// test thread waits on cv, so any new access that can overlap a running call needs the lock too.
struct Call {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<json> messages;
    std::optional<shell::Answer> answer;

    // The predicate also covers an answer that arrived before the wait began. False means the
    // timeout ran out, so callers assert the result before they dereference `answer`.
    bool wait_answer(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return answer.has_value(); });
    }
    // Searches the whole list on every wake-up, so a message delivered earlier counts as well. It
    // doesn't consume anything: a second wait for the same type returns at once.
    bool wait_message(const std::string& type, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            for (const auto& m : messages) {
                if (m.value("type", "") == type) return true;
            }
            return false;
        });
    }
};

class AiDispatchTest : public ::testing::Test {
  protected:
    // Runs once for the suite. Without a desktop it returns early and leaves `server` and `app`
    // null; a failed build leaves `app` null, which SetUp reports for each test.
    static void SetUpTestSuite() {
        if (!varnex_test::desktop_harness()) return;
        server = new ResponsesServer();
        auto client = varnex_lib::ai::build_http_client();
        ASSERT_TRUE(client);
        shell::Builder builder;
        // The state carries the loopback server's base URL and has to be handed to the builder
        // before build(), so that the commands find it through the application.
        builder.manage_shared(
            std::make_shared<varnex_lib::ai::AiState>(server->base_url(), std::move(*client)));
        auto built = builder.build(varnex::manifest::build_app_context());
        ASSERT_TRUE(built) << built.error().message;
        app = std::make_shared<shell::App>(*built);
    }
    void SetUp() override {
        VARNEX_REQUIRE_DESKTOP();
        ASSERT_TRUE(app) << "no application";
        // The last argument overwrites a key already present in the environment, so the tests run
        // with the test key; the "started" event then reports its source as "environment".
        setenv("OPENAI_API_KEY", kKey, 1);
    }
    void TearDown() override {
        unsetenv("OPENAI_API_KEY");
        EXPECT_FALSE(varnex_test::mentions(log, kKey)) << varnex_test::dump(log);
    }

    // Returns as soon as the command is dispatched, so callers wait on the result. Both callbacks
    // hold a shared_ptr to the Call, which keeps it alive if an answer comes after the test gave
    // up waiting.
    std::shared_ptr<Call> invoke(const std::string& command, json payload) {
        auto call = std::make_shared<Call>();
        auto invoke = shell::make_test_invoke(
            command, "main", std::move(payload),
            [call](shell::Answer a) {
                {
                    // The inner scope releases the mutex before notify_all, so the woken waiter
                    // can take it straight away.
                    std::lock_guard lock(call->mutex);
                    call->answer = std::move(a);
                }
                call->cv.notify_all();
            },
            [call](std::uint64_t, const json& message) {
                {
                    std::lock_guard lock(call->mutex);
                    call->messages.push_back(message);
                }
                call->cv.notify_all();
            },
            app);
        EXPECT_TRUE(varnex_lib::dispatch_command(std::move(invoke)));
        return call;
    }
    std::shared_ptr<Call> ask(std::string text) {
        return invoke("ai_ask", {{"request",
                                  {{"model", "gpt-5-mini"},
                                   {"instructions", "Kurz."},
                                   {"imageBase64", "iVBORw0KGgo="},
                                   {"text", std::move(text)},
                                   {"reasoningEffort", "low"}}},
                                 {"onEvent", shell::channel_ref(1)}});
    }
    // Reads the counter without advancing it. Call it before ask() to learn the id that the
    // request will get.
    std::uint64_t next_id() { return app->state<varnex_lib::ai::AiState>().next_request_id.load(); }

    static inline ResponsesServer* server = nullptr;
    static inline std::shared_ptr<shell::App> app;
    // A fixture member, so each test starts with its own capture and TearDown checks just that
    // test's records.
    varnex::log::Capture log;
};

TEST_F(AiDispatchTest, AskStreamsOverTheChannelAndResolvesNull) {
    // The reply is queued before the request is made. Its second send carries a delta and the
    // completion together, so one piece of the body holds two events.
    server->push({200,
                  "text/event-stream",
                  true,
                  {ResponsesServer::send(ResponsesServer::delta("Hallo")), ResponsesServer::pause(30ms),
                   ResponsesServer::send(ResponsesServer::delta(" Welt") + ResponsesServer::completed())}});
    std::uint64_t id = next_id();
    auto call = ask("Was?");
    ASSERT_TRUE(call->wait_answer());
    EXPECT_EQ(call->answer->kind, shell::Answer::Kind::Resolved);
    EXPECT_EQ(call->answer->value, json(nullptr));
    EXPECT_EQ(
        call->messages,
        (std::vector<json>{
            {{"type", "started"}, {"requestId", id}, {"keySource", "environment"}, {"model", "gpt-5-mini"}},
            {{"type", "delta"}, {"text", "Hallo"}},
            {{"type", "delta"}, {"text", " Welt"}},
            {{"type", "done"}, {"text", "Hallo Welt"}},
        }));
}

TEST_F(AiDispatchTest, SupersedeAndCancel) {
    // Both replies end in hold(), so neither stream completes by itself: the first can end only by
    // being superseded, the second only by the cancel. They are queued in the order of the asks.
    server->push({200,
                  "text/event-stream",
                  true,
                  {ResponsesServer::send(ResponsesServer::delta("eins")), ResponsesServer::hold()}});
    server->push({200,
                  "text/event-stream",
                  true,
                  {ResponsesServer::send(ResponsesServer::delta("zwei")), ResponsesServer::hold()}});
    std::uint64_t first_id = next_id();
    auto first = ask("eins");
    // Waiting for the delta proves that the first request is already streaming when the second one
    // replaces it.
    ASSERT_TRUE(first->wait_message("delta"));
    auto second = ask("zwei");
    ASSERT_TRUE(second->wait_message("delta"));
    ASSERT_TRUE(first->wait_answer());
    EXPECT_EQ(first->messages.back(), json({{"type", "cancelled"}}));
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai",
                                    fmt::format("ai request {} superseded by {}", first_id, first_id + 1)));
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai",
                                    fmt::format("ai request {} cancelled", first_id)));

    // The second ask took the next number: with first_id 5, the log says "5 superseded by 6" and 6
    // is cancelled here.
    auto cancel = invoke("ai_cancel", {{"requestId", first_id + 1}});
    ASSERT_TRUE(cancel->wait_answer());
    EXPECT_EQ(cancel->answer->value, json(true));
    ASSERT_TRUE(second->wait_answer());
    EXPECT_EQ(second->messages.back(), json({{"type", "cancelled"}}));
    // The request has already ended, so cancelling the same id again resolves to false instead of
    // being rejected.
    auto again = invoke("ai_cancel", {{"requestId", first_id + 1}});
    ASSERT_TRUE(again->wait_answer());
    EXPECT_EQ(again->answer->value, json(false));
    server->release();
}

TEST_F(AiDispatchTest, AChannelThePageDidNotMakeStartsNoRequest) {
    // Server and id counter are shared by the suite, so the test compares against values taken now
    // rather than against zero.
    const std::size_t requests = server->requests().size();
    const std::uint64_t id = next_id();
    auto call = std::make_shared<Call>();
    auto invoke = shell::make_test_invoke(
        "ai_ask", "selection",
        json{{"request",
              {{"model", "gpt-5-mini"},
               {"instructions", "Kurz."},
               {"imageBase64", "iVBORw0KGgo="},
               {"reasoningEffort", "low"}}},
             {"onEvent", shell::channel_ref(2)}},
        [call](shell::Answer a) {
            {
                std::lock_guard lock(call->mutex);
                call->answer = std::move(a);
            }
            call->cv.notify_all();
        },
        [call](std::uint64_t, const json& message) {
            std::lock_guard lock(call->mutex);
            call->messages.push_back(message);
        },
        app, std::set<std::uint64_t>{1});
    // The set passed last holds channel 1 alone while the arguments name channel 2, so the call is
    // rejected before an id is taken.
    ASSERT_TRUE(varnex_lib::dispatch_command(std::move(invoke)));
    ASSERT_TRUE(call->wait_answer());
    EXPECT_EQ(call->answer->kind, shell::Answer::Kind::Rejected);
    EXPECT_EQ(call->answer->value, json("channel __CHANNEL__:2 was not created by the calling page"));
    EXPECT_TRUE(call->messages.empty());
    EXPECT_EQ(next_id(), id);
    // A request started by mistake could reach the server after the rejection; the pause gives it
    // time to show up in the count.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server->requests().size(), requests);
}

TEST_F(AiDispatchTest, ArgumentErrorRejectsWithoutEvents) {
    auto call = invoke(
        "ai_ask", {{"request", {{"model", "m"}, {"instructions", "i"}}}, {"onEvent", shell::channel_ref(1)}});
    ASSERT_TRUE(call->wait_answer());
    EXPECT_EQ(call->answer->kind, shell::Answer::Kind::Rejected);
    EXPECT_EQ(call->answer->value,
              json("invalid args `request` for command `ai_ask`: missing field `reasoningEffort`"));
    // Not even "started" may be sent, since the arguments are refused before the request begins.
    EXPECT_TRUE(call->messages.empty());
}

}  // namespace
