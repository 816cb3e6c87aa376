// Argument reading, one-shot answers and channel numbering of the shell's command calls.
#include <gtest/gtest.h>

#include <thread>

#include "shell/app.hpp"
#include "shell/app_impl.hpp"
#include "shell/args.hpp"

namespace {

using shell::Answer;
using shell::json;

namespace ns_for_names {
// Has no members because the builder tests need nothing but its name: it sits in a named namespace
// inside the unnamed one, so a printed name must spell out both levels.
struct Sample {};
}  // namespace ns_for_names

// The receiving end of a test call, filled in order of arrival. The callbacks of a call hold it by
// reference, and a call dropped unanswered still answers while it is destroyed, so a Recorded has
// to be declared before its calls and outlive them.
struct Recorded {
    std::vector<Answer> answers;
    std::vector<std::pair<std::uint64_t, json>> messages;
};

// Makes a call of the page "main" whose answers and channel messages land in `r`. The default
// command name matters: the expected error texts below quote `ai_cancel`.
shell::Invoke call_with(Recorded& r, shell::Payload payload, std::string command = "ai_cancel") {
    return shell::make_test_invoke(
        std::move(command), "main", std::move(payload), [&r](Answer a) { r.answers.push_back(std::move(a)); },
        [&r](std::uint64_t id, const json& m) { r.messages.emplace_back(id, m); });
}

TEST(ShellArgs, IntegersAreReadStrictly) {
    struct Case {
        json value;
        bool ok;
        std::string reason;  // the text after the invalid-args frame
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits. A negative integer has the
    // right type but a wrong value, so it reads "invalid value"; the others read "invalid type".
    // 2.0 is refused although it is whole, and "7" is not converted from text.
    const Case cases[] = {
        {json(0), true, ""},
        {json(18446744073709551615ull), true, ""},
        {json(-1), false, "invalid value: integer `-1`, expected u64"},
        {json(1.5), false, "invalid type: floating point `1.5`, expected u64"},
        {json(2.0), false, "invalid type: floating point `2.0`, expected u64"},
        {json("7"), false, "invalid type: string \"7\", expected u64"},
        {json(nullptr), false, "invalid type: null, expected u64"},
    };
    for (const auto& c : cases) {
        Recorded r;
        auto call = call_with(r, json{{"requestId", c.value}});
        auto v = shell::arg<std::uint64_t>(call, "requestId");
        EXPECT_EQ(v.has_value(), c.ok) << c.value.dump();
        // The error is looked at only for the refused values, since a result that holds a value
        // has no error to read.
        if (!c.ok)
            EXPECT_EQ(v.error(), "invalid args `requestId` for command `ai_cancel`: " + c.reason)
                << c.value.dump();
    }
}

TEST(ShellArgs, MissingKeysAndBytesPayloadsNameTheCommand) {
    Recorded r;
    auto missing = call_with(r, json{{"other", 1}});
    EXPECT_EQ(
        shell::arg<std::uint64_t>(missing, "requestId").error(),
        "invalid args `requestId` for command `ai_cancel`: command ai_cancel missing required key requestId");
    // An array can hold no named key, so it is reported like an object that lacks the key, not as
    // a payload of the wrong type.
    auto not_object = call_with(r, json::array());
    EXPECT_EQ(
        shell::arg<std::string>(not_object, "requestId").error(),
        "invalid args `requestId` for command `ai_cancel`: command ai_cancel missing required key requestId");
    auto bytes = call_with(r, shell::Bytes{1, 2});
    EXPECT_EQ(shell::arg<std::string>(bytes, "secret").error(),
              "invalid args `secret` for command `ai_cancel`: command ai_cancel expected a value for key "
              "secret but "
              "the IPC call used a bytes payload");
}

TEST(ShellArgs, SignedAndNarrowRanges) {
    Recorded r;
    // 3000000000 lies between the largest int32 (2147483647) and the largest uint32 (4294967295),
    // so the same number must fail as `x` and pass as `width`. The -5 must be refused as unsigned
    // instead of wrapping round to 4294967291.
    auto call = call_with(r, json{{"x", 3000000000ll}, {"width", 3000000000ll}, {"y", -5}});
    EXPECT_FALSE(shell::arg<std::int32_t>(call, "x").has_value());
    EXPECT_EQ(shell::arg<std::uint32_t>(call, "width").value(), 3000000000u);
    EXPECT_EQ(shell::arg<std::int32_t>(call, "y").value(), -5);
    EXPECT_FALSE(shell::arg<std::uint32_t>(call, "y").has_value());
}

TEST(ShellResponder, AnswersOnceAndRejectsWhenDropped) {
    Recorded r;
    {
        // The first answer wins, whatever kind the later ones are. The block ends the call before
        // the count is taken, so an extra answer from its destruction would show up too.
        auto call = call_with(r, json::object());
        call.resolve(json{{"a", 1}});
        call.reject(json("too late"));
        call.resolve_bytes({1});
    }
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].kind, Answer::Kind::Resolved);
    EXPECT_EQ(r.answers[0].value, (json{{"a", 1}}));

    { auto dropped = call_with(r, json::object()); }
    // The call was destroyed without an answer, and that alone adds a rejection, so the page is
    // not left waiting.
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[1].kind, Answer::Kind::Rejected);

    {
        auto bytes = call_with(r, json::object());
        bytes.resolve_bytes({0, 255, 7});
    }
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[2].kind, Answer::Kind::ResolvedBytes);
    EXPECT_EQ(r.answers[2].bytes, (shell::Bytes{0, 255, 7}));
}

// A record built member by member reaches the page in that order, resolved or rejected, and an
// ordered answer counts as the one answer like any other.
TEST(ShellResponder, OrderedAnswersKeepTheirMemberOrder) {
    Recorded r;
    nlohmann::ordered_json outcome = {{"status", "available"}, {"canonical", "Control+Shift+A"}};
    nlohmann::ordered_json failure = {{"kind", "network"}, {"message", "Übertragung unterbrochen"}};
    {
        auto call = call_with(r, json::object());
        call.resolve_ordered(outcome);
        call.reject(json("too late"));
    }
    {
        auto call = call_with(r, json::object());
        call.reject_ordered(failure);
        call.resolve_ordered(outcome);
    }
    // Written texts go out byte for byte, once.
    {
        auto call = call_with(r, json::object());
        // The argument is finished JSON, not a string to be encoded, which is why the "too late"
        // text below carries its own quotes. Here too "status" stands before "canonical", so
        // parsing and writing the text again with sorted keys would be noticed.
        call.resolve_text(R"({"status":"taken","canonical":"Alt+1"})");
        call.reject_text(R"("too late")");
    }
    {
        auto call = call_with(r, json::object());
        call.reject_text(R"({"kind":"api","message":"x"})");
        call.resolve(json("too late"));
    }
    // Four calls tried to answer twice, mixing ordered, plain and text answers, and four answers
    // remain: the ways of answering share one "already answered" state.
    ASSERT_EQ(r.answers.size(), 4u);
    EXPECT_EQ(r.answers[0].kind, Answer::Kind::Resolved);
    EXPECT_EQ(r.answers[0].text, R"({"status":"available","canonical":"Control+Shift+A"})");
    EXPECT_EQ(r.answers[1].kind, Answer::Kind::Rejected);
    EXPECT_EQ(r.answers[1].text, R"({"kind":"network","message":"Übertragung unterbrochen"})");
    EXPECT_EQ(r.answers[2].kind, Answer::Kind::Resolved);
    EXPECT_EQ(r.answers[2].text, R"({"status":"taken","canonical":"Alt+1"})");
    EXPECT_EQ(r.answers[3].kind, Answer::Kind::Rejected);
    EXPECT_EQ(r.answers[3].text, R"({"kind":"api","message":"x"})");
}

TEST(ShellResponder, MovedCallAnswersFromAnotherThread) {
    Recorded r;
    auto call = call_with(r, json::object());
    // The closure is itself moved into the thread, so a moved-from call is destroyed with this
    // statement; the count of one shows that it adds no rejection of its own. The join comes
    // before `r` is read, as the vector has no lock.
    std::thread([c = std::move(call)]() mutable { c.resolve(true); }).join();
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].value, json(true));
}

TEST(ShellChannel, ReferencesResolveOnlyInTheirForm) {
    Recorded r;
    // A reference is a string with the `__CHANNEL__:` prefix before the id. The bare "7" and the
    // number 7 carry the right id but not the form. The error shows the value as JSON, so the
    // string keeps its quotes and the number has none.
    auto call = call_with(r, json{{"onEvent", shell::channel_ref(7)}, {"bad", "7"}, {"num", 7}});
    auto channel = shell::channel_arg(call, "onEvent");
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ((*channel)->id(), 7u);
    EXPECT_TRUE((*channel)->send(json{{"type", "started"}}));
    EXPECT_EQ(r.messages.size(), 1u);

    EXPECT_EQ(shell::channel_arg(call, "bad").error(), "invalid channel reference: \"7\"");
    EXPECT_EQ(shell::channel_arg(call, "num").error(), "invalid channel reference: 7");
    EXPECT_EQ(
        shell::channel_arg(call, "missing").error(),
        "invalid args `missing` for command `ai_cancel`: command ai_cancel missing required key missing");
}

TEST(ShellChannel, OnlyChannelsOfTheCallingPageResolve) {
    Recorded r;
    // The set at the end names the channels that belong to the calling page, here 3 alone. Id 4
    // has a correct form but is not in the set, while `x` is no id, so it fails on its form and
    // gets the other message.
    auto call = shell::make_test_invoke(
        "ai_ask", "overlay",
        json{{"own", shell::channel_ref(3)}, {"other", shell::channel_ref(4)}, {"bad", "__CHANNEL__:x"}},
        [&r](Answer a) { r.answers.push_back(std::move(a)); },
        [&r](std::uint64_t id, const json& m) { r.messages.emplace_back(id, m); }, nullptr,
        std::set<std::uint64_t>{3});
    auto own = shell::channel_arg(call, "own");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ((*own)->id(), 3u);
    // Not the invalid-args frame: the shell's own channel text alone.
    EXPECT_EQ(shell::channel_arg(call, "other").error(),
              "channel __CHANNEL__:4 was not created by the calling page");
    EXPECT_EQ(shell::channel_arg(call, "bad").error(), "invalid channel reference: \"__CHANNEL__:x\"");
}

// A page's own call: a channel resolves when the page's bridge announced it with this very call,
// and only once; a channel the call did not announce (another call's, another page's, none) is
// refused.
TEST(ShellChannel, APageCallTakesOnlyTheChannelsItsPageAnnounced) {
    // Builds the call from the shell's own parts instead of make_test_invoke, so that the channel
    // check runs against a page state and a list of announced ids.
    auto app = std::make_shared<shell::detail::AppImpl>();
    auto overlay = std::make_shared<shell::detail::PageState>();
    overlay->label = "overlay";
    auto responder = std::make_shared<shell::detail::ResponderState>();
    // No case answers the call, so it is rejected when it is dropped; this takes that answer and
    // ignores it.
    responder->finish = [](int, std::string, shell::Bytes) {};
    shell::Invoke call(std::make_shared<shell::App>(app->handle()), "ai_ask", "overlay",
                       json{{"own", shell::channel_ref(3)},
                            {"main's", shell::channel_ref(4)},
                            {"unknown", shell::channel_ref(5)}},
                       shell::Responder(responder), overlay, std::vector<std::uint64_t>{3});
    struct Case {
        const char* key;
        const char* error;  // nullptr: resolves
    };
    // The order counts, because the cases share one call: the first "own" uses up id 3, and the
    // second finds it gone. A channel already taken gives the same message as one that was not
    // announced.
    const Case cases[] = {
        {"own", nullptr},
        {"own", "channel __CHANNEL__:3 was not created by the calling page"},  // taken already
        {"main's", "channel __CHANNEL__:4 was not created by the calling page"},
        {"unknown", "channel __CHANNEL__:5 was not created by the calling page"},
    };
    for (const Case& c : cases) {
        auto channel = shell::channel_arg(call, c.key);
        if (!c.error) {
            ASSERT_TRUE(channel) << c.key << ": " << channel.error();
            EXPECT_EQ((*channel)->id(), 3u);
        } else {
            ASSERT_FALSE(channel) << c.key;
            EXPECT_EQ(channel.error(), c.error) << c.key;
        }
    }
}

TEST(ShellBuilder, StateTypesPrintTheirFullNames) {
    EXPECT_EQ(shell::type_name<ns_for_names::Sample>(), "(anonymous namespace)::ns_for_names::Sample");
    // Just a part of the name is compared, since standard libraries spell the full type behind
    // std::string differently.
    EXPECT_EQ(shell::type_name<std::string>().find("basic_string") != std::string::npos, true);
}

TEST(ShellBuilderDeathTest, ManagingATypeTwiceIsFatal) {
    // The block runs in a child process, so the exit with code 101 does not end the test run. The
    // last argument is a regular expression matched against the child's error output, hence the
    // escaped parentheses. Two separate values of one type are enough to clash: state is told
    // apart by type, not by object.
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.manage(ns_for_names::Sample{});
            builder.manage(ns_for_names::Sample{});
        },
        testing::ExitedWithCode(101),
        "state for type '\\(anonymous namespace\\)::ns_for_names::Sample' is already being managed");
}

}  // namespace
