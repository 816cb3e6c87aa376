// The AI client against the loopback Responses server: streaming, HTTP errors, broken streams,
// time-outs, cancellation, and what the requests carry.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "src/ai/client.hpp"
#include "src/ai/mod.hpp"
#include "tests/support/ai_harness.hpp"
#include "tests/support/ai_log.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/responses_server.hpp"
#include "tests/support/updater_https_server.hpp"

namespace varnex_lib::ai {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using varnex_test::ResponsesServer;
using Step = ResponsesServer::Step;

// TearDown searches the captured log for this exact text, so it has to stay distinctive enough
// that ordinary log output cannot contain it by accident.
constexpr const char* kKey = "sk-test-0d5f7a1c-loopback";
// The request body test spells this text out again inside its expected JSON, so the two must be
// changed together.
const std::string kPngBase64 = "iVBORw0KGgo=";

// Each test scripts the loopback server first, then builds a state on its address and runs a
// request, because the server answers from the scripts pushed to it. The key comes from the
// environment, which is why started events report the key source "environment" and the 401 message
// names the variable. The environment variable and the credential store are process-wide, so SetUp
// installs both and TearDown takes both back for the next test.
class AiExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("OPENAI_API_KEY", kKey, 1);
        platform::set_credential_store(std::make_shared<varnex_test::FakeCredentialStore>());
    }
    void TearDown() override {
        unsetenv("OPENAI_API_KEY");
        platform::set_credential_store(nullptr);
        // Checked after every test of the fixture, whatever its outcome: no path, error paths
        // included, may write the key to the log. The capture is a member, so it still exists
        // here.
        EXPECT_FALSE(varnex_test::mentions(log, kKey)) << varnex_test::dump(log);
    }

    // The pair given to build_http_client is the connect time-out followed by the read time-out.
    // Tests that wait for silence shorten the second one; the default of 60 s is long enough not
    // to interfere with the short pauses in the scripts.
    std::unique_ptr<AiState> make_state(std::string base_url, std::chrono::milliseconds read_timeout = 60s) {
        auto client = build_http_client({15s, read_timeout});
        EXPECT_TRUE(client);
        return std::make_unique<AiState>(std::move(base_url), std::move(*client));
    }
    AskRequest ask(std::optional<std::string> text = "Was ist das?") {
        return AskRequest{"gpt-5-mini", "Beschreibe knapp.", kPngBase64, std::move(text), "low"};
    }
    // Runs one request to its end and gives its events.
    std::vector<json> run(AiState& state, AskRequest request) {
        // The sink writes into this local log, so the request has to be over before the function
        // returns. ai_ask blocks until then, which also means a script with a hold would stall
        // here; such tests use AsyncAsk instead.
        varnex_test::EventLog events;
        ai_ask(state, std::move(request), events.sink());
        return events.events();
    }

    // Declared before the server, so it is destroyed after it and still captures while the server
    // shuts down.
    varnex::log::Capture log;
    ResponsesServer server;
};

// Builds the complete event for an equality check, so an additional field or a different wording
// fails the test. The nested braces become JSON objects because each inner pair starts with a
// string.
json error_event(const char* kind, const std::string& message) {
    return {{"type", "error"}, {"error", {{"kind", kind}, {"message", message}}}};
}

TEST_F(AiExchangeTest, StreamsStartedDeltasAndDone) {
    // Both line endings must give identical events. The state is new in each round, so the request
    // number is 1 both times, while the server is shared and gets one script per round.
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        ResponsesServer::Script script;
        // The comment line and the response.created event must produce nothing for the caller. The
        // later step with two deltas in a single send checks that events are split at their blank
        // lines, not by how the bytes arrive.
        script.steps = {ResponsesServer::send(": ping\n\n" +
                                              ResponsesServer::event({{"type", "response.created"}}, crlf)),
                        ResponsesServer::send(ResponsesServer::delta("Das ist ", crlf)),
                        ResponsesServer::pause(50ms),
                        ResponsesServer::send(ResponsesServer::delta("ein Bild", crlf) +
                                              ResponsesServer::delta(" – grün.", crlf)),
                        ResponsesServer::pause(20ms),
                        ResponsesServer::send(ResponsesServer::completed(crlf))};
        server.push(script);
        auto state = make_state(server.base_url());
        auto events = run(*state, ask());
        // Five events: started, three deltas and done. The done event repeats the whole text,
        // joined from the deltas.
        ASSERT_EQ(events.size(), 5u) << json(events).dump();
        EXPECT_EQ(events[0],
                  json::parse(
                      R"({"type":"started","requestId":1,"keySource":"environment","model":"gpt-5-mini"})"));
        EXPECT_EQ(events[1], json({{"type", "delta"}, {"text", "Das ist "}}));
        EXPECT_EQ(events[2], json({{"type", "delta"}, {"text", "ein Bild"}}));
        EXPECT_EQ(events[3], json({{"type", "delta"}, {"text", " – grün."}}));
        EXPECT_EQ(events[4], json({{"type", "done"}, {"text", "Das ist ein Bild – grün."}}));
    }
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai",
                                    "ai request 1: model gpt-5-mini, key from Environment"));
    // The length counts characters, not bytes: 8 + 8 + 8 = 24 for the three deltas, while the same
    // text takes 27 bytes in UTF-8, as the dash needs three and the ü two.
    EXPECT_TRUE(
        varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai", "ai request 1 done, 24 chars"));
}

TEST_F(AiExchangeTest, RequestCarriesTheKeyTheJsonBodyAndNothingElse) {
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("ok") + ResponsesServer::completed())}});
    auto state = make_state(server.base_url());
    // The blanks around the question are there to be trimmed: the expected body carries "Frage"
    // without them.
    auto events = run(*state, ask("  Frage  "));
    ASSERT_EQ(events.back()["type"], "done");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/responses");
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // libcurl can add "Expect: 100-continue" to a POST by itself and then holds the body back
    // while it waits for the server's go-ahead, which would delay the upload.
    EXPECT_FALSE(r.has_header("Expect"));
    // Compared as text, which works because nlohmann::json keeps object keys sorted by default. A
    // new request field therefore has to be inserted here at its alphabetical place.
    EXPECT_EQ(
        r.body,
        R"({"input":[{"content":[{"text":"Frage","type":"input_text"},{"image_url":"data:image/png;base64,iVBORw0KGgo=","type":"input_image"}],"role":"user"}],"instructions":"Beschreibe knapp.","model":"gpt-5-mini","reasoning":{"effort":"low"},"store":false,"stream":true})");
}

TEST_F(AiExchangeTest, HttpErrorsEndToEnd) {
    struct Case {
        int status;
        std::string content_type;
        std::string body;
        json error;
    };
    // 70 characters of markup, 200 x and 14 closing characters make 284, so the page is longer
    // than the 200 characters an error message quotes. The expected excerpt is the markup followed
    // by 130 x.
    std::string html = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>" +
                       std::string(200, 'x') + "</body></html>";
    // The status alone does not settle the outcome: 429 becomes quotaExceeded or rateLimited by
    // the error code in the body. 413 has its own text whatever the body says, the other statuses
    // quote the JSON message or else the raw body, and an empty body gives "keine Beschreibung".
    const Case cases[] = {
        {401, "application/json", R"({"error":{"message":"Incorrect API key"}})",
         error_event("unauthorized",
                     "OpenAI hat den API-Schlüssel aus der Umgebungsvariable OPENAI_API_KEY abgelehnt (401). "
                     "Bitte die Variable korrigieren oder entfernen.")},
        {429, "application/json", R"({"error":{"code":"insufficient_quota","message":"quota"}})",
         error_event(
             "quotaExceeded",
             "Das OpenAI-Kontingent ist aufgebraucht (429). Bitte Abrechnung/Guthaben des Kontos prüfen.")},
        {429, "application/json", R"({"error":{"code":"rate_limit_exceeded"}})",
         error_event("rateLimited",
                     "Zu viele Anfragen an OpenAI (429). Bitte kurz warten und erneut versuchen.")},
        {413, "text/html", "<html>too large</html>",
         error_event(
             "imageTooLarge",
             "Das Bild ist zu groß für die KI (Grenze 20 MB). Bitte einen kleineren Ausschnitt wählen.")},
        {404, "application/json",
         R"({"error":{"code":"model_not_found","message":"The model `gpt-x` does not exist."}})",
         error_event(
             "api",
             "OpenAI kennt das Modell nicht (404): The model `gpt-x` does not exist. Bitte das Modell in "
             "den Einstellungen prüfen.")},
        {500, "application/json", R"({"error":{"message":"The server had an error"}})",
         error_event("api", "OpenAI meldet Fehler 500: The server had an error")},
        {502, "text/html", "", error_event("api", "OpenAI meldet Fehler 502: keine Beschreibung")},
        {502, "text/html", html, error_event("api", "OpenAI meldet Fehler 502: " + html.substr(0, 200))},
        // A success that is no event stream: a proxy's page, an answer that is not streamed.
        {200, "text/html; charset=utf-8", html,
         error_event("api", "OpenAI meldet Fehler 200: " + html.substr(0, 200))},
        {200, "application/json", R"({"id":"resp_1","output":[]})",
         error_event("api", R"(OpenAI meldet Fehler 200: {"id":"resp_1","output":[]})")},
        {200, "", "", error_event("api", "OpenAI meldet Fehler 200: keine Beschreibung")},
    };
    // One state serves all cases, so the request number grows from case to case. That is why only
    // the type of the started event is compared below.
    auto state = make_state(server.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.push({c.status, c.content_type, false, {ResponsesServer::send(c.body)}});
        auto events = run(*state, ask());
        // ASSERT rather than EXPECT, since the lines below index into the vector. No delta may
        // appear, not even for the answers with status 200.
        ASSERT_EQ(events.size(), 2u) << json(events).dump();
        EXPECT_EQ(events[0]["type"], "started");
        EXPECT_EQ(events[1], c.error);
    }
}

// The leading blank, the capitals and the charset parameter must all be ignored when the content
// type is matched, because media types are case-insensitive and may carry parameters.
TEST_F(AiExchangeTest, AnEventStreamMayCarryParameters) {
    server.push({200,
                 " Text/Event-Stream; charset=utf-8",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("ok") + ResponsesServer::completed())}});
    auto state = make_state(server.base_url());
    auto events = run(*state, ask());
    EXPECT_EQ(events.back(), json({{"type", "done"}, {"text", "ok"}}));
}

TEST_F(AiExchangeTest, ErrorBodyIsReadOnlyToItsBound) {
    // A body that never ends: the error is reported from its start, without waiting for the rest.
    std::string page = "<html>" + std::string(kErrorBodyLimitBytes, 'x');
    server.push({503, "text/html", true, {ResponsesServer::send(page), ResponsesServer::silence()}});
    // If the client read past its bound, it would sit in the silence until this time-out, and the
    // elapsed time checked at the end would reach 5 s. The two values belong together.
    auto state = make_state(server.base_url(), 5s);
    auto began = std::chrono::steady_clock::now();
    auto events = run(*state, ask());
    ASSERT_EQ(events.size(), 2u) << json(events).dump();
    EXPECT_EQ(events[1], error_event("api", "OpenAI meldet Fehler 503: " + page.substr(0, 200)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "waited for the read time-out";
}

TEST_F(AiExchangeTest, AnErrorBodyCutOffIsLoggedWithTheStatusAndItsPhrase) {
    // 599 has no standard reason phrase, so its line must go straight from the number to
    // "unreadable" without a gap or placeholder. The expected texts stop at the colon because the
    // transport's own description follows.
    const std::pair<int, const char*> cases[] = {
        {503, "error body of HTTP 503 Service Unavailable unreadable: "},
        {507, "error body of HTTP 507 Insufficient Storage unreadable: "},
        {599, "error body of HTTP 599 unreadable: "},
    };
    auto state = make_state(server.base_url());
    for (const auto& [status, line] : cases) {
        SCOPED_TRACE(status);
        // The pause gives the half page time to reach the client before the connection is reset; a
        // reset right after the send could discard it, and the failure would then hit a different
        // stage.
        server.push({status,
                     "text/html",
                     true,
                     {ResponsesServer::send("<html>half a page"), ResponsesServer::pause(50ms),
                      ResponsesServer::reset()}});
        auto events = run(*state, ask());
        ASSERT_EQ(events.size(), 2u) << json(events).dump();
        // The part that did arrive is dropped: the message says there is no description instead of
        // quoting "<html>half a page".
        EXPECT_EQ(events[1], error_event("api", "OpenAI meldet Fehler " + std::to_string(status) +
                                                    ": keine Beschreibung"));
        // The log keeps the lines of earlier rounds, but each expected line names its own status,
        // so an earlier round cannot satisfy a later one.
        EXPECT_TRUE(log.contains("varnex_lib::ai::client", line)) << varnex_test::dump(log);
    }
}

// However the stream breaks, the deltas received before that point still reach the caller and a
// single closing error says why it ended.
TEST_F(AiExchangeTest, BrokenStreams) {
    struct Case {
        const char* name;
        ResponsesServer::Script script;
        std::vector<std::string> deltas;
        std::string kind;
        // Only the start is compared, because some messages end in details from the transport or
        // the JSON parser whose wording can vary.
        std::string message_start;
    };
    // An orderly end without a completion event counts as "aborted", whether the body is chunked
    // or ends with the connection, whereas a reset is a "network" error. An error event inside the
    // stream is classified by its code just like an HTTP error. The last case shows that a [DONE]
    // line is not accepted as an end but reported as unreadable.
    const Case cases[] = {
        {"clean early end",
         {200,
          "text/event-stream",
          true,
          {ResponsesServer::send(ResponsesServer::delta("a")),
           ResponsesServer::send(ResponsesServer::delta("b"))}},
         {"a", "b"},
         "aborted",
         "Die Verbindung zu OpenAI ist abgebrochen, bevor die Antwort vollständig war."},
        {"close-delimited early end",
         {200, "text/event-stream", false, {ResponsesServer::send(ResponsesServer::delta("a"))}},
         {"a"},
         "aborted",
         "Die Verbindung zu OpenAI ist abgebrochen, bevor die Antwort vollständig war."},
        {"abrupt reset",
         {200,
          "text/event-stream",
          true,
          {ResponsesServer::send(ResponsesServer::delta("a")), ResponsesServer::pause(50ms),
           ResponsesServer::reset()}},
         {"a"},
         "network",
         "Keine Verbindung zu OpenAI (Übertragung unterbrochen). Bitte Netzwerk prüfen. Details: "},
        {"error event in the stream",
         {200,
          "text/event-stream",
          true,
          {ResponsesServer::send(
              ResponsesServer::delta("a") +
              ResponsesServer::event(
                  {{"type", "error"}, {"code", "rate_limit_exceeded"}, {"message", "slow down"}}))}},
         {"a"},
         "rateLimited",
         "Zu viele Anfragen an OpenAI (429)."},
        {"not JSON",
         {200, "text/event-stream", true, {ResponsesServer::send("data: [DONE]\n\n")}},
         {},
         "api",
         "Unlesbare Antwort von OpenAI: "},
    };
    auto state = make_state(server.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.script);
        auto events = run(*state, ask());
        // The least a broken stream gives is started and error, as in the case without deltas. The
        // number of deltas in between differs per case, so they are collected separately.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front()["type"], "started");
        std::vector<std::string> deltas;
        for (const auto& e : events) {
            if (e["type"] == "delta") deltas.push_back(e["text"]);
        }
        EXPECT_EQ(deltas, c.deltas);
        ASSERT_EQ(events.back()["type"], "error") << events.back().dump();
        EXPECT_EQ(events.back()["error"]["kind"], c.kind);
        EXPECT_TRUE(events.back()["error"]["message"].get<std::string>().starts_with(c.message_start))
            << events.back().dump();
    }
}

// The headers and one delta arrive before the silence, so it is the read time-out that ends the
// request, and the delta already delivered stays.
TEST_F(AiExchangeTest, SilenceRunsIntoTheReadTimeout) {
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("a")), ResponsesServer::silence()}});
    auto state = make_state(server.base_url(), 1s);
    auto events = run(*state, ask());
    ASSERT_EQ(events.size(), 3u) << json(events).dump();
    EXPECT_EQ(events[1], json({{"type", "delta"}, {"text", "a"}}));
    EXPECT_EQ(events[2]["error"]["kind"], "network");
    EXPECT_TRUE(events[2]["error"]["message"].get<std::string>().starts_with(
        "Keine Verbindung zu OpenAI (Zeitüberschreitung). Bitte Netzwerk prüfen. Details: "))
        << events[2].dump();
}

// Six pauses of 400 ms make 2.4 s in total, well over the time-out of 1 s, yet no single gap
// reaches it. The request succeeds only if the time-out measures silence and starts again with new
// data, not if it limits the whole answer.
TEST_F(AiExchangeTest, DataKeepsTheReadTimeoutFromFiring) {
    ResponsesServer::Script script;
    for (int i = 0; i < 6; ++i) {
        script.steps.push_back(ResponsesServer::send(ResponsesServer::delta("x")));
        script.steps.push_back(ResponsesServer::pause(400ms));
    }
    script.steps.push_back(ResponsesServer::send(ResponsesServer::completed()));
    server.push(script);
    auto state = make_state(server.base_url(), 1s);
    auto events = run(*state, ask());
    EXPECT_EQ(events.back(), json({{"type", "done"}, {"text", "xxxxxx"}}));
}

// A refused connection has to be told apart from a time-out: the text in brackets here is
// "Verbindung fehlgeschlagen", while the tests with a time-out expect "Zeitüberschreitung".
TEST_F(AiExchangeTest, ClosedPortFailsToConnect) {
    auto state = make_state(fmt::format("http://127.0.0.1:{}/v1", varnex_test::closed_loopback_port()));
    auto events = run(*state, ask());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1]["error"]["message"].get<std::string>().starts_with(
        "Keine Verbindung zu OpenAI (Verbindung fehlgeschlagen). Bitte Netzwerk prüfen. Details: "))
        << events[1].dump();
}

// A connection that is never made ends at the client's connect time-out as a time-out, not as a
// failed connection and not only when the operating system gives up minutes later.
TEST_F(AiExchangeTest, AConnectThatNeverCompletesRunsIntoTheConnectTimeout) {
    varnex_test::UnansweredPort unanswered;
    // Built directly because make_state fixes the connect time-out at 15 s. The read time-out of
    // 60 s lies beyond the 30 s guard below, so it cannot be what ends the request in time.
    auto client = build_http_client({300ms, 60s});
    ASSERT_TRUE(client);
    AiState state(fmt::format("http://127.0.0.1:{}/v1", unanswered.port()), std::move(*client));
    varnex_test::AsyncAsk asked(state, ask());
    // The wait only guards against a hang: without the time-out libcurl would wait 300 s.
    const bool ended = asked.log.wait_for("error", 30s);
    // Lets a hanging request finish so that join can return. The check on the result comes after
    // the join, when the request no longer uses the state.
    if (!ended) (void)ai_cancel(state, 1);
    asked.join();
    ASSERT_TRUE(ended) << "the connect did not end: " << json(asked.log.events()).dump();
    const auto events = asked.log.events();
    ASSERT_EQ(events.size(), 2u) << json(events).dump();
    EXPECT_TRUE(events[1]["error"]["message"].get<std::string>().starts_with(
        "Keine Verbindung zu OpenAI (Zeitüberschreitung). Bitte Netzwerk prüfen. Details: "))
        << events[1].dump();
}

TEST_F(AiExchangeTest, SelfSignedCertificateIsRefused) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    auto dir = std::filesystem::temp_directory_path() / fmt::format("varnex-ai-tls-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto certificate = varnex_test::TestCertificate::make(dir);
    varnex_test::HttpsServer https(certificate);
    // The server offers a complete, valid answer, so a client that skipped the certificate check
    // would end with done and fail this test.
    https.serve("/v1/responses", {200, ResponsesServer::delta("nie") + ResponsesServer::completed(), true});
    std::string url = https.url("/v1");
    auto state = make_state(url);
    auto events = run(*state, ask());
    // Removed before the first ASSERT, which would leave the function and the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(events.size(), 2u) << json(events).dump();
    EXPECT_TRUE(events[1]["error"]["message"].get<std::string>().starts_with(
        "Keine Verbindung zu OpenAI (Verbindung fehlgeschlagen). Bitte Netzwerk prüfen. Details: "))
        << events[1].dump();
    // The handshake has to fail before any HTTP is sent; otherwise the Authorization header with
    // the key would already have gone to the unverified server.
    EXPECT_EQ(https.requests("/v1/responses"), 0);
}

TEST_F(AiExchangeTest, KeyWithControlCharactersNeverBecomesAHeader) {
    // Put into a header unchanged, the line break would end the Authorization line and turn the
    // rest into a header of its own.
    const std::string bad_key = std::string("sk-inject\r\nX-Evil: 1");
    setenv("OPENAI_API_KEY", bad_key.c_str(), 1);
    auto state = make_state(server.base_url());
    auto events = run(*state, ask());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["error"]["kind"], "network");
    const std::string message = events[1]["error"]["message"];
    EXPECT_TRUE(message.starts_with(
        "Keine Verbindung zu OpenAI (Übertragung unterbrochen). Bitte Netzwerk prüfen. Details: "))
        << message;
    // TearDown looks for the usual key alone, so this test has to search both the message and the
    // log for its own.
    EXPECT_EQ(message.find("sk-inject"), std::string::npos);
    EXPECT_FALSE(varnex_test::mentions(log, "sk-inject"));
    // The request must be refused before anything goes out, not sent with a shortened or altered
    // key.
    EXPECT_TRUE(server.requests().empty());
}

// The client ends the transfer itself once the completion event has come. That deliberate stop
// must not surface as a transport error, neither as an event nor as a "failed" line in the log.
TEST_F(AiExchangeTest, StoppingAfterCompletionIsNoFailure) {
    // The server would keep the stream open after the completion; the client must not wait for it.
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("fertig") + ResponsesServer::completed()),
                  ResponsesServer::silence()}});
    auto state = make_state(server.base_url(), 1s);
    auto events = run(*state, ask());
    EXPECT_EQ(events.back(), json({{"type", "done"}, {"text", "fertig"}}));
    EXPECT_FALSE(varnex_test::mentions(log, "failed"));
}

TEST_F(AiExchangeTest, NewerRequestSupersedesTheStreamingOne) {
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("alt")), ResponsesServer::hold(),
                  ResponsesServer::send(ResponsesServer::delta("zu spät") + ResponsesServer::completed())}});
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("neu") + ResponsesServer::completed())}});
    auto state = make_state(server.base_url());
    varnex_test::AsyncAsk first(*state, ask());
    // Waiting for the delta makes sure the first request has taken the first script and is
    // streaming before the second one starts. Without it the two could swap scripts and numbers.
    ASSERT_TRUE(first.log.wait_for("delta"));
    varnex_test::AsyncAsk second(*state, ask());
    first.join();
    second.join();
    // Released only after both joins, so the first request must have ended while the server was
    // still holding its answer back.
    server.release();
    // The full list is compared: started, one delta and a single cancelled, with no trace of the
    // text that the server holds back.
    EXPECT_EQ(
        first.log.events(),
        (std::vector<json>{
            json::parse(R"({"type":"started","requestId":1,"keySource":"environment","model":"gpt-5-mini"})"),
            json({{"type", "delta"}, {"text", "alt"}}), json({{"type", "cancelled"}})}));
    EXPECT_EQ(second.log.events().back(), json({{"type", "done"}, {"text", "neu"}}));
    EXPECT_TRUE(
        varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai", "ai request 1 superseded by 2"));
    EXPECT_TRUE(
        varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai", "ai request 1 cancelled"));
}

// When the superseded request finishes, it must clear only its own registration. If it cleared
// whatever is registered, request 2 could no longer be cancelled.
TEST_F(AiExchangeTest, SupersededEndLeavesTheNewerRequestRegistered) {
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("eins")), ResponsesServer::hold()}});
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("zwei")), ResponsesServer::hold()}});
    auto state = make_state(server.base_url());
    varnex_test::AsyncAsk first(*state, ask());
    ASSERT_TRUE(first.log.wait_for("delta"));
    varnex_test::AsyncAsk second(*state, ask());
    ASSERT_TRUE(second.log.wait_for("delta"));
    // Joined before the cancel checks, so that the cleanup of request 1 has already run when
    // request 2 is looked up.
    first.join();
    EXPECT_EQ(varnex_test::last_event(first.log), json({{"type", "cancelled"}}));
    EXPECT_FALSE(ai_cancel(*state, 1));
    EXPECT_TRUE(ai_cancel(*state, 2));
    // The first cancel uses the registration up, so a repeat reports false even though the request
    // may still be winding down.
    EXPECT_FALSE(ai_cancel(*state, 2));
    second.join();
    EXPECT_EQ(varnex_test::last_event(second.log), json({{"type", "cancelled"}}));
    server.release();
}

// The hold comes before any event, so the cancel meets a request that has received nothing of its
// answer. It must still end at once and report cancelled.
TEST_F(AiExchangeTest, CancelDuringConnectAndAfterTheEnd) {
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::hold(), ResponsesServer::send(ResponsesServer::completed())}});
    auto state = make_state(server.base_url());
    varnex_test::AsyncAsk held(*state, ask());
    // Without this wait the cancel could come before request 1 is registered, and it would then
    // return false.
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_TRUE(ai_cancel(*state, 1));
    held.join();
    // Started and cancelled, with no delta between them.
    EXPECT_EQ(held.log.events().size(), 2u);
    EXPECT_EQ(varnex_test::last_event(held.log), json({{"type", "cancelled"}}));
    EXPECT_FALSE(ai_cancel(*state, 1));
    server.release();

    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("x") + ResponsesServer::completed())}});
    auto events = run(*state, ask());
    EXPECT_EQ(events.back()["type"], "done");
    // A request that ended normally gives up its registration too, so a late cancel finds nothing.
    // It is number 2 because the state is the same as above.
    EXPECT_FALSE(ai_cancel(*state, 2));
}

// A cancelled request closes its connection at once, so the server stops sending the answer, also
// when a process was started while the answer streamed: the web engine starts its processes
// whenever pages come back, and such a child gets every descriptor not closed on exec.
TEST_F(AiExchangeTest, CancelledRequestClosesItsConnection) {
    for (const bool child_started : {false, true}) {
        SCOPED_TRACE(child_started ? "a child started while streaming" : "no child");
        // A server of its own for each round, so the hang-ups counted below belong to this round
        // alone.
        ResponsesServer held;
        held.push({200,
                   "text/event-stream",
                   true,
                   {ResponsesServer::send(ResponsesServer::delta("eins")), ResponsesServer::hold(),
                    ResponsesServer::send(ResponsesServer::completed())}});
        auto state = make_state(held.base_url());
        varnex_test::AsyncAsk streaming(*state, ask());
        EXPECT_TRUE(streaming.log.wait_for("delta"));
        // Stays at -1 when no child is started, and the check before the kill relies on that: kill
        // with -1 would signal every process this one may signal.
        pid_t child = -1;
        if (child_started) {
            char sleep[] = "sleep", seconds[] = "60";
            char* argv[] = {sleep, seconds, nullptr};
            // Without file actions the child inherits each descriptor that is not marked
            // close-on-exec. An inherited copy of the socket would keep the connection open after
            // the client closes its own, and the server would see no hang-up. The child sleeps for
            // 60 s, so it outlives the 5 s wait below.
            EXPECT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
        }
        EXPECT_TRUE(ai_cancel(*state, 1));
        streaming.join();
        EXPECT_TRUE(held.wait_for_hangups(1, 5s)) << "the server was never told the request went";
        // Killed and then reaped, so that neither the sleeping process nor a zombie outlasts the
        // round.
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        EXPECT_EQ(varnex_test::last_event(streaming.log), json({{"type", "cancelled"}}));
        held.release();
    }
}

// The page that reads the answer goes away, before the request is sent or while the server holds
// the answer back: the request ends at once, without waiting for the server, and sends nothing more
// to the page that is gone.
TEST_F(AiExchangeTest, RequestEndsWithThePageThatReadsIt) {
    for (const bool gone_before : {true, false}) {
        SCOPED_TRACE(gone_before ? "gone before the request" : "gone while the answer is held");
        ResponsesServer held;
        held.push({200,
                   "text/event-stream",
                   true,
                   {ResponsesServer::send(ResponsesServer::delta("eins")), ResponsesServer::hold(),
                    ResponsesServer::send(ResponsesServer::completed())}});
        auto state = make_state(held.base_url());
        varnex_test::EventLog events;
        // Guards the flag and the stored callback, which the request's thread and the test's
        // thread both touch.
        std::mutex mutex;
        bool gone = gone_before;
        std::function<void()> end;
        // The second function plays the page: the request hands it a callback to be run when the
        // page goes away. If the page is already gone, the callback runs immediately, otherwise it
        // is kept for later.
        AiEventSink sink([inner = events.sink()](std::string text) { return inner(std::move(text)); },
                         [&](std::function<void()> ended) {
                             std::unique_lock lock(mutex);
                             if (!gone) return void(end = std::move(ended));
                             // The callback is foreign code and runs without the lock, so it
                             // cannot deadlock by coming back to this function.
                             lock.unlock();
                             ended();
                         });
        auto request = std::async(std::launch::async, [&] { ai_ask(*state, ask(), sink); });
        if (!gone_before) {
            // No ASSERT here: the request must be let go before this scope ends.
            EXPECT_TRUE(events.wait_for("delta"));
            // Setting the flag and taking the callback happen under one lock, so a registration
            // comes either before it and is found here, or after it and sees the page gone. The
            // call itself is again made outside the lock.
            std::function<void()> ended;
            {
                std::lock_guard lock(mutex);
                gone = true;
                ended = std::move(end);
            }
            EXPECT_TRUE(ended);
            if (ended) ended();
        }
        // Measured before the release, since afterwards the held answer would let the request
        // finish anyway. The release then keeps get from blocking when the check has failed.
        const bool ended_alone = request.wait_for(5s) == std::future_status::ready;
        held.release();
        request.get();
        EXPECT_TRUE(ended_alone) << "the request waited for the server";
        // Losing the reader is not a cancellation by the user, and a cancelled event would have no
        // one to receive it.
        for (const json& event : events.events()) EXPECT_NE(event["type"], "cancelled");
        // With the page gone beforehand the request must not reach the server at all; in the other
        // round it was already under way.
        EXPECT_EQ(held.requests().size(), gone_before ? 0u : 1u);
        EXPECT_FALSE(ai_cancel(*state, 1));
    }
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai",
                                    "ai request 1: the page that reads its answer is gone"));
}

TEST_F(AiExchangeTest, LargeImageTravelsWhole) {
    // 3 MiB of image data: the body is sent in many pieces and arrives intact.
    std::vector<std::uint8_t> image(3 << 20, 0x5A);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::copy(std::begin(signature), std::end(signature), image.begin());
    server.push({200,
                 "text/event-stream",
                 true,
                 {ResponsesServer::send(ResponsesServer::delta("groß") + ResponsesServer::completed())}});
    auto state = make_state(server.base_url());
    AskRequest request = ask();
    request.image_base64 = base64_encode(image);
    auto events = run(*state, std::move(request));
    EXPECT_EQ(events.back()["type"], "done");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto body = json::parse(requests[0].body);
    // The image is the second content entry, after the question text. Comparing the whole string
    // shows lost, repeated or reordered pieces, which a check of the length could miss.
    EXPECT_EQ(body["input"][0]["content"][1]["image_url"], "data:image/png;base64," + base64_encode(image));
}

}  // namespace
}  // namespace varnex_lib::ai
