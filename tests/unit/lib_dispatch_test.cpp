// The dispatcher's frame: which names it takes, the argument readers with their exact rejection
// texts, and the selection-window rule. Calls are made without an application, so a call whose
// arguments all pass ends at the first supplied value the dispatcher cannot find.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "shell/args.hpp"
#include "shell/ipc.hpp"
#include "src/app/lib.hpp"
#include "src/app/lib_commands.hpp"
#include "tests/support/fake_credentials.hpp"

namespace {

using shell::json;

// What came of one call: handled says whether the dispatcher knew the name, answer holds what the
// page would have received. An unknown name leaves answer empty as well.
struct Outcome {
    bool handled = false;
    std::optional<shell::Answer> answer;  // nothing: not answered (within the wait)
};

// Sends one command through the dispatcher and waits for its answer. The callback puts the answer
// into a promise, whether it comes from the calling thread or from a task, which runs here on a
// thread of its own. The label names the window that the call seems to come from.
Outcome call(const std::string& command, shell::IpcArgs args, const std::string& label = "main") {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    // A second set_value on the same promise would throw, so the flag lets just the first answer
    // through. The callback holds its own shared pointers to the flag and the promise, which
    // therefore live as long as it does.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto invoke =
        shell::make_test_invoke(command, label, std::move(args), [promise, answered](shell::Answer a) {
            if (!answered->exchange(true)) promise->set_value(std::move(a));
        });
    Outcome out;
    // Room for a single task: assigning to a thread that is still joinable would terminate the
    // program. It is declared before the dispatch because the runner refers to it.
    std::thread task;
    // Despite the move, invoke is read again below. This relies on the dispatcher leaving the call
    // untouched when it does not take the name.
    out.handled = varnex_lib::dispatch_command(
        std::move(invoke), [&task](shell::Task run) { task = std::thread(std::move(run)); });
    if (!out.handled) {
        // Not taken: the call is still the caller's, unanswered.
        EXPECT_FALSE(invoke.responder().answered()) << command;
        return out;
    }
    // The wait is bounded so that a command that does not answer gives an empty outcome rather
    // than blocking here.
    if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready) out.answer = future.get();
    // Destroying a joinable thread would terminate the program, so the task is joined even when no
    // answer came in time.
    if (task.joinable()) task.join();
    return out;
}

// For tests that build the payload themselves: it goes in as given, with the second member of
// IpcArgs left empty.
Outcome call(const std::string& command, shell::Payload payload, const std::string& label = "main") {
    return call(command, shell::IpcArgs{std::move(payload), {}}, label);
}

// A call whose body is JSON text, read as the shell reads a page's body.
Outcome call_with_body(const std::string& command, std::string_view body, const std::string& label = "main") {
    // The text must go through the shell's own reader: a json object built here holds a key once,
    // so a field given twice would be lost before the dispatcher could see it.
    auto args = shell::ipc_args(command, "application/json", shell::Bytes(body.begin(), body.end()));
    if (!args) {
        // ADD_FAILURE marks the test as failed but does not leave the function. The empty outcome
        // returned next reads as "<no answer>" in rejection.
        ADD_FAILURE() << "body refused: " << body << ": " << args.error().text;
        return {};
    }
    return call(command, std::move(*args), label);
}

// The key commands reach a credential store: an in-memory one, never the system's.
class Dispatcher : public ::testing::Test {
  protected:
    // The store is put in place before a test's first call and taken out again afterwards, so no
    // keys carry over from one test to the next.
    void SetUp() override {
        platform::set_credential_store(std::make_shared<varnex_test::FakeCredentialStore>());
    }
    void TearDown() override { platform::set_credential_store(nullptr); }
};

// Turns an outcome into one string, so a test can compare the text in a single step. The two words
// in angle brackets stand for a missing answer and for an answer that was no rejection; a
// rejection value that is not a string is given as its JSON text.
std::string rejection(const Outcome& o) {
    if (!o.answer) return "<no answer>";
    if (o.answer->kind != shell::Answer::Kind::Rejected) return "<not rejected>";
    return o.answer->value.is_string() ? o.answer->value.get<std::string>() : o.answer->value.dump();
}

// Builds the full text around a reason: invalid("x", "overlay_set_bounds", "r") gives "invalid
// args `x` for command `overlay_set_bounds`: r".
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The accepted names, spelled as a page sends them. The test below loops over this list, so it
// does not notice a new command until its name is added here.
const char* const kNames[] = {
    "ai_ask",
    "ai_cancel",
    "ai_set_key",
    "ai_delete_key",
    "ai_key_source",
    "capture_ask",
    "capture_follow_up",
    "selection_show",
    "selection_image",
    "selection_finish",
    "shortcut_probe",
    "shortcuts_apply",
    "shortcut_failures",
    "existing_store_file",
    "overlay_set_bounds",
    "overlay_force_topmost",
    "overlay_take_foreground",
    "overlay_restore_foreground",
    "overlay_capture_affinity",
    "display_session",
};

TEST_F(Dispatcher, TakesExactlyTheTwentyNames) {
    for (const char* name : kNames) {
        // An empty object is enough, because handled depends on the name: a call whose arguments
        // are then rejected still counts as taken.
        EXPECT_TRUE(call(name, json::object()).handled) << name;
    }
    // Near misses of real names: other case, added blanks or line breaks, one letter more or less,
    // other separators and a prefix. They make sure that names are compared whole and exactly.
    const char* const others[] = {"AI_ASK",
                                  "Ai_cancel",
                                  "ai_cancel ",
                                  " ai_cancel",
                                  "ai_cancelx",
                                  "ai_cance",
                                  "aiCancel",
                                  "",
                                  "ai_ask\n",
                                  "selection_Show",
                                  "plugin:ai_ask",
                                  "ai-cancel",
                                  "overlay_capture_affinities"};
    for (const char* name : others) {
        EXPECT_FALSE(call(name, json::object()).handled) << name;
    }
}

TEST_F(Dispatcher, UnsignedArgumentTable) {
    struct Case {
        const char* what;
        shell::Payload payload;
        std::string reason;  // empty: the argument is accepted
    };
    // One more than the largest u64. The JSON parser turns an integer of this size into a
    // floating-point number, so its rejection is the one for a wrong type, not the one for an
    // integer out of range.
    const json big = json::parse("18446744073709551616");
    // A payload without keys, such as an array or a string, is reported like an object that lacks
    // the key, while bytes get a text of their own. The last two rows are the ends of the accepted
    // range, 0 and 2^64-1.
    const Case cases[] = {
        {"missing key", json{{"other", 1}}, "command ai_cancel missing required key requestId"},
        {"no object", json::array({1}), "command ai_cancel missing required key requestId"},
        {"string payload", json("7"), "command ai_cancel missing required key requestId"},
        {"bytes payload", shell::Bytes{1, 2, 3},
         "command ai_cancel expected a value for key requestId but the IPC call used a bytes payload"},
        {"-1", json{{"requestId", -1}}, "invalid value: integer `-1`, expected u64"},
        {"1.5", json{{"requestId", 1.5}}, shell::invalid_type(json(1.5), "u64")},
        {"2.0", json{{"requestId", 2.0}}, shell::invalid_type(json(2.0), "u64")},
        {"\"7\"", json{{"requestId", "7"}}, shell::invalid_type(json("7"), "u64")},
        {"null", json{{"requestId", nullptr}}, shell::invalid_type(json(nullptr), "u64")},
        {"2^64", json{{"requestId", big}}, shell::invalid_type(big, "u64")},
        {"0", json{{"requestId", 0}}, ""},
        {"2^64-1", json{{"requestId", 18446744073709551615ull}}, ""},
    };
    // An accepted argument shows itself by this later error: the reader has passed and the command
    // stops at the state that this test does not provide.
    const std::string missing_state = "state() called before manage() for varnex_lib::ai::AiState";
    for (const Case& c : cases) {
        auto out = call("ai_cancel", c.payload);
        ASSERT_TRUE(out.handled) << c.what;
        if (c.reason.empty()) {
            EXPECT_EQ(rejection(out), missing_state) << c.what;
        } else {
            EXPECT_EQ(rejection(out), invalid("requestId", "ai_cancel", c.reason)) << c.what;
        }
    }
}

TEST_F(Dispatcher, SignedAndUnsigned32BitBounds) {
    // As a page sends them: parsed from the request's text.
    auto bounds = [](std::string_view x, std::string_view width) {
        // The values are pasted in as raw text, so forms such as 1e3 or a quoted "5" reach the
        // parser as written. Doubled braces are fmt's way to print a single one.
        return call("overlay_set_bounds",
                    json::parse(fmt::format(R"({{"x":{},"y":0,"width":{},"height":10}})", x, width)));
    };
    // 3000000000 is above the i32 limit of 2147483647 but fits u32: it is refused here as x and
    // accepted further down as width.
    EXPECT_EQ(rejection(bounds("3000000000", "10")),
              invalid("x", "overlay_set_bounds", "invalid value: integer `3000000000`, expected i32"));
    // The first two lie one beyond either end of i32. 1e3 is a whole number in value, but the
    // parser reads it as floating point, which is refused.
    for (auto [x, w] : {std::pair{"-2147483649", "10"}, {"2147483648", "10"}, {"1e3", "10"}}) {
        // rfind with start 0 can match at the beginning only, so this checks the prefix and leaves
        // the reason after it open.
        EXPECT_EQ(rejection(bounds(x, w)).rfind("invalid args `x` for command `overlay_set_bounds`: ", 0), 0u)
            << x;
    }
    // In turn one above the u32 maximum, a negative number, a floating-point number and a string.
    for (auto w : {"4294967296", "-1", "5.0", "\"5\""}) {
        EXPECT_EQ(
            rejection(bounds("0", w)).rfind("invalid args `width` for command `overlay_set_bounds`: ", 0), 0u)
            << w;
    }
    // In range: the readers pass and the command goes on (here: to the missing application).
    for (auto [x, w] : {std::pair{"-2147483648", "3000000000"}, {"2147483647", "4294967295"}}) {
        // The pairs hold both ends of i32 for x, and for width a value above i32 and the u32
        // maximum of 4294967295.
        std::string r = rejection(bounds(x, w));
        EXPECT_EQ(r.find("invalid args"), std::string::npos) << r;
    }
    // Arguments are read in table order: the first bad one is reported.
    EXPECT_EQ(rejection(call("overlay_set_bounds", json{{"y", "a"}, {"width", -1}})),
              invalid("x", "overlay_set_bounds", "command overlay_set_bounds missing required key x"));
}

TEST_F(Dispatcher, TextArgumentsRefuseEveryOtherKind) {
    // Numbers, null, booleans, arrays and objects must not be converted to text. The whole message
    // is compared for one command; the other two share the rule and are checked by prefix.
    for (json v : {json(1), json(nullptr), json(true), json::array(), json::object()}) {
        EXPECT_EQ(rejection(call("ai_set_key", json{{"secret", v}})),
                  invalid("secret", "ai_set_key", shell::invalid_type(v, "a string")))
            << v.dump();
        EXPECT_EQ(rejection(call("existing_store_file", json{{"name", v}})).rfind("invalid args `name`", 0),
                  0u);
        EXPECT_EQ(rejection(call("shortcut_probe", json{{"accelerator", v}}))
                      .rfind("invalid args `accelerator`", 0),
                  0u);
    }
}

TEST_F(Dispatcher, SelectionWindowRuleComesAfterTheArguments) {
    // Both arguments are valid, so the label of the calling window is all that is left to refuse.
    json valid = {{"captureId", 3}, {"result", {{"kind", "cancelled"}}}};
    EXPECT_EQ(rejection(call("selection_finish", valid, "overlay")),
              "nur das Auswahlfenster, nicht 'overlay'");
    EXPECT_EQ(rejection(call("selection_show", json{{"captureId", 3}}, "main")),
              "nur das Auswahlfenster, nicht 'main'");
    // An argument error is reported first, whoever calls.
    EXPECT_EQ(rejection(call("selection_finish", json{{"captureId", -3}}, "overlay"))
                  .rfind("invalid args `captureId`", 0),
              0u);
    EXPECT_EQ(rejection(call("selection_finish", json{{"captureId", 3}}, "overlay")),
              invalid("result", "selection_finish", "command selection_finish missing required key result"));
    // The result is present but its kind is unknown. The record's reader must report that before
    // the window rule gets to refuse the overlay.
    std::string malformed = rejection(
        call("selection_finish", json{{"captureId", 3}, {"result", {{"kind", "bogus"}}}}, "overlay"));
    EXPECT_EQ(malformed.rfind("invalid args `result` for command `selection_finish`: ", 0), 0u) << malformed;
    // From the selection window the rule passes.
    std::string from_selection = rejection(call("selection_show", json{{"captureId", 3}}, "selection"));
    // The call may still be rejected for another reason, as there is no application; just the text
    // of the window rule must be absent.
    EXPECT_EQ(from_selection.find("Auswahlfenster"), std::string::npos) << from_selection;
    // Other commands do not look at the caller.
    std::string other = rejection(call("overlay_force_topmost", json::object(), "selection"));
    EXPECT_EQ(other.find("Auswahlfenster"), std::string::npos) << other;
}

TEST_F(Dispatcher, TaskCommandsAnswerArgumentErrorsFromTheirTask) {
    EXPECT_EQ(varnex_lib::commands::runs_on("ai_ask"), varnex_lib::commands::Runs::Task);
    EXPECT_EQ(varnex_lib::commands::runs_on("selection_image"), varnex_lib::commands::Runs::Task);
    EXPECT_EQ(varnex_lib::commands::runs_on("shortcut_failures"), varnex_lib::commands::Runs::Task);
    // The credential store may take its time: the loop never waits for it.
    for (const char* name : {"ai_set_key", "ai_delete_key", "ai_key_source"})
        EXPECT_EQ(varnex_lib::commands::runs_on(name), varnex_lib::commands::Runs::Task) << name;
    // The counterpart to the checks above: they would also pass if runs_on gave Task for any name.
    EXPECT_EQ(varnex_lib::commands::runs_on("ai_cancel"), varnex_lib::commands::Runs::Main);

    // onEvent is given, so the missing request is the one thing to report.
    EXPECT_EQ(rejection(call("ai_ask", json{{"onEvent", "x"}})),
              invalid("request", "ai_ask", "command ai_ask missing required key request"));
    // The record's own reader: a missing field, no event sent (there is no channel to send on).
    EXPECT_EQ(rejection(call("ai_ask", json{{"request", json::object()}, {"onEvent", "x"}})),
              invalid("request", "ai_ask", "missing field `model`"));
    // The region is left out on purpose. The empty request above, also sent without onEvent, was
    // refused for its field, so the request is read first; with this record the error moves on to
    // onEvent, which shows that a region is optional.
    const json ask = {{"captureId", 1}, {"model", "m"}, {"reasoningEffort", "low"}, {"instructions", "i"}};
    EXPECT_EQ(rejection(call("capture_ask", json{{"request", json::object()}})),
              invalid("request", "capture_ask", "missing field `captureId`"));
    EXPECT_EQ(rejection(call("capture_ask", json{{"request", ask}})),
              invalid("onEvent", "capture_ask", "command capture_ask missing required key onEvent"));
    // A value that is no channel of the page gets the shell's channel text alone.
    json follow_up = ask;
    // A follow-up needs these two fields on top of those of a first question; without them the
    // request would be refused before the channel is looked at.
    follow_up["history"] = json::array();
    follow_up["question"] = "q";
    std::string not_channel =
        rejection(call("capture_follow_up", json{{"request", follow_up}, {"onEvent", 5}}));
    EXPECT_EQ(not_channel.find("invalid args"), std::string::npos) << not_channel;
    // The placeholder for a missing answer would pass the check above too, so it is ruled out
    // separately.
    EXPECT_NE(not_channel, "<no answer>");
    EXPECT_EQ(rejection(call("selection_image", shell::Bytes{9})),
              invalid("captureId", "selection_image",
                      "command selection_image expected a value for key captureId but the IPC call used a "
                      "bytes payload"));
}

// The records of the four commands refuse a field that the page's body gives twice, also where the
// command runs as a task; elsewhere in the arguments the later value holds.
TEST_F(Dispatcher, RecordsRefuseAFieldGivenTwice) {
    // The fields that the three request records share, as bare text without outer commas. The rows
    // put it after their own fields.
    const std::string rest = R"("model":"m","reasoningEffort":"r","instructions":"i")";
    // The first row gives model twice, once itself and once through rest. The next two hide the
    // duplicate deeper, in the region and in a history entry. In the last row captureId is an
    // argument and not a record field: the later 3 replaces the -1, so the call gets as far as the
    // window rule.
    const struct {
        const char* command;
        std::string body;
        const char* label;
        std::string rejection;
    } cases[] = {
        {"ai_ask", R"({"request":{"model":"n",)" + rest + R"(},"onEvent":"x"})", "overlay",
         invalid("request", "ai_ask", "duplicate field `model`")},
        {"capture_ask",
         R"({"request":{"captureId":1,"region":{"x":0,"y":0,"width":1,"height":1,"x":1},)" + rest +
             R"(},"onEvent":"x"})",
         "overlay", invalid("request", "capture_ask", "duplicate field `x`")},
        {"capture_follow_up",
         R"({"request":{"captureId":1,"history":[{"answer":"a","answer":"b"}],"question":"q",)" + rest +
             R"(},"onEvent":"x"})",
         "overlay", invalid("request", "capture_follow_up", "duplicate field `answer`")},
        {"selection_finish", R"({"captureId":3,"result":{"kind":"cancelled","kind":"failed"}})", "selection",
         invalid("result", "selection_finish", "duplicate field `kind`")},
        {"selection_finish", R"({"captureId":-1,"captureId":3,"result":{"kind":"cancelled"}})", "overlay",
         "nur das Auswahlfenster, nicht 'overlay'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rejection(call_with_body(c.command, c.body, c.label)), c.rejection) << c.body;
}

TEST_F(Dispatcher, CommandsWithoutPageArgumentsIgnoreThePayload) {
    // None of these commands reads an argument from the page, so a payload of the wrong shape must
    // not lead to an argument error.
    for (const char* name : {"overlay_restore_foreground", "overlay_take_foreground", "ai_delete_key",
                             "ai_key_source", "shortcuts_apply", "overlay_capture_affinity"}) {
        // An object with an unknown key, raw bytes and null. A command that did look for a key
        // would refuse the last two with an argument error.
        for (shell::Payload p : {shell::Payload(json{{"junk", 1}}), shell::Payload(shell::Bytes{1}),
                                 shell::Payload(json(nullptr))}) {
            std::string r = rejection(call(name, p));
            // How the call ends otherwise is left open, since some of these commands need an
            // application and others just the credential store.
            EXPECT_EQ(r.find("invalid args"), std::string::npos) << name << ": " << r;
        }
    }
}

}  // namespace
