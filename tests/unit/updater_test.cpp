/*
 * Checks what the page gets from the updater's commands: their answers, the messages for download
 * events, and who may call them. Most tests run a command's handler through one helper that hands
 * back its answer, then compare the answer's kind and a fragment of its text. Whether the settings
 * name an endpoint decides how far a command gets, so the tests of arguments and handles configure
 * one and the test of a switched-off build does not. The last test holds the command table against
 * the permission manifest.
 */
#include "shell/facilities/updater.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "manifest/permissions.hpp"
#include "shell/ipc.hpp"

namespace {

using shell::Answer;
using shell::json;
using shell::facilities::UpdaterFacility;
using shell::updater::DownloadEvent;

// Runs one facility command as the window "main" would call it; without an application the
// facility answers in place.
Answer call(UpdaterFacility& facility, const std::string& command, json args) {
    // Empty until the callback runs, which tells a missing answer from a default one. The callback
    // writes to this local by reference, so it must run before the helper returns.
    std::optional<Answer> answer;
    auto invoke = shell::make_test_invoke("updater:" + command, "main", std::move(args),
                                          [&](Answer a) { answer = std::move(a); });
    // at() throws for a command the facility does not have, so a misspelt name fails the test.
    facility.commands().at(command)(std::move(invoke));
    EXPECT_TRUE(answer) << command << " did not answer";
    return answer.value_or(Answer{});
}

TEST(UpdaterFacility, EventMessagesAsThePageReadsThem) {
    // An unknown length is sent as an explicit null rather than left out, while Finished carries
    // no data member at all.
    struct Case {
        DownloadEvent event;
        json message;
    } cases[] = {
        {{.kind = DownloadEvent::Kind::Started, .content_length = 1000},
         {{"event", "Started"}, {"data", {{"contentLength", 1000}}}}},
        {{.kind = DownloadEvent::Kind::Started},
         {{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}},
        {{.kind = DownloadEvent::Kind::Progress, .chunk_length = 333},
         {{"event", "Progress"}, {"data", {{"chunkLength", 333}}}}},
        {{.kind = DownloadEvent::Kind::Finished}, {{"event", "Finished"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdaterFacility::event_message(c.event), c.message);
}

TEST(UpdaterFacility, BuildWithoutEndpointRefusesEverything) {
    UpdaterFacility facility(shell::updater::UpdaterSettings{}, {});
    // The arguments are well formed, so the refusal can only come from the missing endpoint.
    // Handle 1 is unknown as well, yet the text must speak of the switched-off updater: that check
    // comes first.
    for (auto [command, args] :
         {std::pair{"check", json{{"timeout", 30000}}},
          std::pair{"download_and_install", json{{"rid", 1}, {"onEvent", "__CHANNEL__:1"}}},
          std::pair{"install", json{{"rid", 1}}}}) {
        auto answer = call(facility, command, args);
        EXPECT_EQ(answer.kind, Answer::Kind::Rejected) << command;
        EXPECT_NE(answer.value.get<std::string>().find("ausgeschaltet"), std::string::npos) << answer.value;
    }
}

TEST(UpdaterFacility, SaysWhetherTheBuildHasAnUpdateServer) {
    UpdaterFacility off(shell::updater::UpdaterSettings{}, {});
    UpdaterFacility on(shell::updater::UpdaterSettings{{"https://127.0.0.1:1/latest.json"}, "key"}, {});
    // The pairs hold addresses, so both rows work on the facilities above and not on copies.
    for (auto [facility, enabled] : {std::pair{&off, false}, std::pair{&on, true}}) {
        // Resolves even in the build without an endpoint, where the commands of the test above
        // reject; the page can ask without handling an error.
        auto answer = call(*facility, "is_enabled", json::object());
        ASSERT_EQ(answer.kind, Answer::Kind::Resolved);
        EXPECT_EQ(answer.value, json(enabled));
    }
}

TEST(UpdaterFacility, UnreadableArgumentsAndUnknownHandles) {
    // An endpoint is set only to get past the switched-off refusal; each row is rejected for its
    // arguments or its handle.
    UpdaterFacility facility(shell::updater::UpdaterSettings{{"https://127.0.0.1:1/latest.json"}, "key"}, {});
    struct Case {
        // A timeout given as text is not converted, and a negative one is refused. Handle 99 was
        // never given out, since no check has succeeded on this facility.
        const char* command;
        json args;
        const char* error;
    } cases[] = {
        {"check", {{"timeout", "30000"}}, "invalid args `timeout` for command `updater:check`"},
        {"check", {{"timeout", -1}}, "invalid args `timeout`"},
        {"download_and_install", {{"onEvent", "__CHANNEL__:1"}}, "invalid args `rid`"},
        {"download_and_install", {{"rid", 1}}, "invalid args `onEvent`"},
        {"download_and_install", {{"rid", 99}, {"onEvent", "__CHANNEL__:1"}}, "nicht mehr bekannt"},
        {"download", {{"rid", 99}, {"onEvent", "__CHANNEL__:1"}}, "nicht mehr bekannt"},
        {"install", {{"rid", 99}}, "nicht mehr bekannt"},
    };
    for (const auto& c : cases) {
        auto answer = call(facility, c.command, c.args);
        ASSERT_EQ(answer.kind, Answer::Kind::Rejected) << c.command << " " << c.args;
        EXPECT_NE(answer.value.get<std::string>().find(c.error), std::string::npos) << answer.value;
    }
}

// The facility's commands are the vocabulary the grants are written in: main only.
TEST(UpdaterFacility, CommandsMatchTheGrants) {
    UpdaterFacility facility;
    auto permissions = varnex::manifest::build_runtime_permissions();
    const auto& declared = permissions.manifests.at("updater").commands;
    std::vector<std::string> own;
    for (const auto& [name, handler] : facility.commands()) own.push_back(name);
    // Equal sets fail in both directions: a handler nobody declared and a declared command without
    // a handler. Order does not matter.
    EXPECT_EQ(std::set(own.begin(), own.end()), std::set(declared.begin(), declared.end()));
    for (const auto& name : own) {
        // Grants are looked up under the prefixed name, while the command table uses the bare one.
        EXPECT_TRUE(permissions.allows("updater:" + name, "main")) << name;
        EXPECT_FALSE(permissions.allows("updater:" + name, "overlay")) << name;
        EXPECT_FALSE(permissions.allows("updater:" + name, "selection")) << name;
    }
}

}  // namespace
