#include <gtest/gtest.h>

#include <map>
#include <set>

#include "manifest/permissions.hpp"

using namespace varnex::manifest;

namespace {

const RuntimePermissions& table() {
    static const RuntimePermissions t = build_runtime_permissions();
    return t;
}

std::size_t grants_of(std::string_view window) {
    std::size_t n = 0;
    for (const auto& [command, grants] : table().grants)
        for (const auto& g : grants) n += g.window_label == window;
    return n;
}

}  // namespace

TEST(ManifestPermissions, FacilityManifestsHaveTheDeclaredSizes) {
    // facility -> {commands, size of the default set}
    const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
        {"core", {0, 9}},     {"app", {16, 8}},     {"event", {4, 4}},           {"image", {5, 5}},
        {"menu", {22, 22}},   {"path", {8, 8}},     {"resources", {1, 1}},       {"tray", {12, 12}},
        {"webview", {18, 4}}, {"window", {80, 28}}, {"global_shortcut", {5, 0}}, {"log", {1, 1}},
        {"process", {2, 2}},  {"store", {14, 14}},  {"updater", {5, 5}},         {"window_state", {3, 3}},
    };
    ASSERT_EQ(table().manifests.size(), expected.size());
    std::size_t permissions = 0;
    for (const auto& [facility, sizes] : expected) {
        SCOPED_TRACE(facility);
        const auto& manifest = table().manifests.at(facility);
        EXPECT_EQ(manifest.commands.size(), sizes.first);
        EXPECT_EQ(manifest.default_set.size(), sizes.second);
        EXPECT_EQ(std::set(manifest.commands.begin(), manifest.commands.end()).size(),
                  manifest.commands.size())
            << "a command is declared twice";
        permissions += manifest.permission_count();
    }
    EXPECT_EQ(permissions, 392u);
}

TEST(ManifestPermissions, GrantsPerWindow) {
    std::size_t grants = 0;
    for (const auto& [command, list] : table().grants) grants += list.size();
    EXPECT_EQ(table().grants.size(), 121u);
    EXPECT_EQ(grants, 133u);
    EXPECT_EQ(grants_of("main"), 115u);
    EXPECT_EQ(grants_of("overlay"), 14u);
    EXPECT_EQ(grants_of("selection"), 4u);
    for (const auto& [command, list] : table().grants) {
        EXPECT_TRUE(table().is_facility_command(command)) << command;
        for (const auto& g : list) EXPECT_NE(g.window_label, "") << command;
    }
}

TEST(ManifestPermissions, WhoMayCallWhat) {
    struct Case {
        const char* command;
        const char* window;
        bool allowed;
    };
    const Case cases[] = {
        {"event:listen", "selection", true},
        {"event:unlisten", "selection", true},
        {"event:emit_to", "selection", true},
        {"store:get", "selection", false},
        {"window:show", "selection", false},
        {"updater:check", "selection", false},
        {"store:load", "overlay", true},
        {"store:get", "overlay", true},
        {"store:set", "overlay", false},
        {"store:save", "overlay", false},
        {"process:restart", "overlay", false},
        {"window:show", "overlay", true},
        {"window:hide", "overlay", true},
        {"window:set_content_protected", "overlay", true},
        {"window:set_focusable", "overlay", true},
        {"window:set_ignore_cursor_events", "overlay", true},
        {"window:set_shape", "overlay", true},
        {"window:set_shape", "main", false},
        {"window:set_shape", "selection", false},
        {"window:cursor_position", "overlay", true},
        {"window:monitor_from_point", "overlay", true},
        {"window:set_position", "overlay", false},
        {"window:set_size", "overlay", false},
        {"process:restart", "main", true},
        {"process:exit", "main", false},
        {"updater:download_and_install", "main", true},
        {"updater:is_enabled", "main", true},
        {"updater:is_enabled", "overlay", false},
        {"store:save", "main", true},
        {"app:version", "main", true},
        {"app:show", "main", false},
        {"window_state:save_window_state", "main", true},
        {"webview:toggle_devtools", "main", true},
        {"webview:create_webview", "main", false},
        {"window:monitor_from_point", "main", true},
        {"window:show", "main", false},
        {"window:set_size", "main", false},
        {"global_shortcut:register", "main", false},
        {"global_shortcut:register", "overlay", false},
        {"log:log", "main", false},
        {"event:listen", "settings", false},
        {"event:listen", "", false},
        {"window:no_such_command", "main", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table().allows(c.command, c.window), c.allowed) << c.command << " from " << c.window;
    }
}

TEST(ManifestPermissions, OnlyFacilityCommandsAreChecked) {
    for (auto command :
         {"window:show", "event:listen", "store:get", "window:no_such_command", "core:anything"})
        EXPECT_TRUE(table().is_facility_command(command)) << command;
    for (auto command : {"capture_ask", "ai_ask", "selection_finish", "other:listen", ":show", "window"})
        EXPECT_FALSE(table().is_facility_command(command)) << command;
    EXPECT_EQ(not_allowed_message("store:set"), "Command store:set not allowed by ACL");
}
