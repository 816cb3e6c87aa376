/*
 * Compares the table that build_runtime_permissions resolves with expectations written out by
 * hand. The table maps each facility to its manifest and each command, named "facility:command",
 * to the windows granted it. One test pins the manifest sizes and another compares the grants in
 * both directions, so that a lost grant and a surplus one both fail. The remaining tests ask the
 * table's own lookups about single calls and names. All tests read one shared constant table, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "manifest/permissions.hpp"

using namespace varnex::manifest;

namespace {

// The function-local static builds the table on the first call and hands out the same object
// afterwards. A test run alone therefore gets the same table as one run in the full suite.
const RuntimePermissions& table() {
    static const RuntimePermissions t = build_runtime_permissions();
    return t;
}

// The commands a window may call, read back from the resolved table.
std::set<std::string> granted_to(std::string_view window) {
    // Being a set, this hides a window that is listed twice for one command. GrantsPerWindow
    // catches that case by adding up the list sizes instead.
    std::set<std::string> out;
    // The table is keyed by command, so finding one window's commands means walking every grant
    // list. A window without grants yields an empty set.
    for (const auto& [command, grants] : table().grants)
        for (const auto& g : grants)
            if (g.window_label == window) out.insert(command);
    return out;
}

// The program's grants, written out by window and facility.
struct GrantRow {
    const char* window;
    const char* facility;
    // Bare names without the facility. GrantsPerWindow joins them, so "event" and "listen" become
    // "event:listen".
    std::vector<const char*> commands;
};

// The full expected picture: a command that is not in a row for a window must not be granted to
// that window. Changing a grant in the program needs the same change here. The rows come to 133
// grants, 115 for main, 14 for overlay and 4 for selection, over 121 distinct commands, because 12
// of the grants to overlay and selection repeat commands that main has too.
const std::vector<GrantRow>& grant_rows() {
    static const std::vector<GrantRow> rows = {
        {"main", "event", {"emit", "emit_to", "listen", "unlisten"}},
        {"main",
         "app",
         {"name", "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
          "register_listener", "remove_listener"}},
        {"main", "image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"main",
         "menu",
         {"new",
          "create_default",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_windows_menu_for_nsapp",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "is_checked",
          "set_checked",
          "set_accelerator",
          "set_icon"}},
        {"main",
         "path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"main", "resources", {"close"}},
        {"main",
         "tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"}},
        {"main", "webview", {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
        {"main",
         "window",
         {"get_all_windows", "scale_factor",       "inner_position",     "outer_position",  "inner_size",
          "outer_size",      "is_fullscreen",      "is_minimized",       "is_maximized",    "is_focused",
          "is_decorated",    "is_resizable",       "is_maximizable",     "is_minimizable",  "is_closable",
          "is_visible",      "is_enabled",         "is_always_on_top",   "title",           "current_monitor",
          "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position", "theme",
          "activity_name",   "scene_identifier",   "toggle_maximize"}},
        {"main",
         "store",
         {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
          "length", "reload", "save"}},
        {"main", "updater", {"check", "download", "install", "download_and_install", "is_enabled"}},
        {"main", "process", {"restart"}},
        {"main", "window_state", {"filename", "restore_state", "save_window_state"}},
        {"overlay", "event", {"emit", "emit_to", "listen", "unlisten"}},
        {"overlay", "store", {"load", "get"}},
        {"overlay",
         "window",
         {"cursor_position", "monitor_from_point", "show", "hide", "set_content_protected", "set_focusable",
          "set_ignore_cursor_events", "set_shape"}},
        {"selection", "event", {"emit", "emit_to", "listen", "unlisten"}},
    };
    return rows;
}

}  // namespace

// Pins the size of each manifest, so that a command added to or dropped from a facility shows up
// here even when no window is granted it.
TEST(ManifestPermissions, FacilityManifestsHaveTheDeclaredSizes) {
    struct Row {
        const char* facility;
        std::size_t commands;
        std::size_t permissions;  // one allow and one deny per command
        // Entries in the facility's default set, which is neither its command count nor what a
        // window ends up with. core has 9 entries but no commands, and process has 2 while main is
        // granted only restart.
        std::size_t default_set;
    };
    const Row rows[] = {
        {"core", 0, 0, 9},
        {"app", 16, 32, 8},
        {"event", 4, 8, 4},
        {"image", 5, 10, 5},
        {"menu", 22, 44, 22},
        {"path", 8, 16, 8},
        {"resources", 1, 2, 1},
        {"tray", 12, 24, 12},
        {"webview", 18, 36, 4},
        {"window", 80, 160, 28},
        {"global_shortcut", 5, 10, 0},
        {"log", 1, 2, 1},
        {"process", 2, 4, 2},
        {"store", 14, 28, 14},
        {"updater", 5, 10, 5},
        {"window_state", 3, 6, 3},
    };
    // Together with the lookup of each row below, the equal count proves that the facilities are
    // exactly these 16. A new facility without a row fails here.
    ASSERT_EQ(table().manifests.size(), std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.facility);
        // Stops the test before at() is asked for a facility that does not exist.
        ASSERT_TRUE(table().manifests.contains(row.facility));
        const auto& manifest = table().manifests.at(row.facility);
        EXPECT_EQ(manifest.commands.size(), row.commands);
        EXPECT_EQ(manifest.permission_count(), row.permissions);
        EXPECT_EQ(manifest.default_set.size(), row.default_set);
        // The count above would still match if one name were repeated and another left out.
        // Collapsing the names into a set exposes the repeat.
        EXPECT_EQ(std::set(manifest.commands.begin(), manifest.commands.end()).size(),
                  manifest.commands.size())
            << "a command is declared twice";
    }
}

// Compares window by window first, which gives readable lists of differences, and then checks
// totals that the comparison by window cannot see.
TEST(ManifestPermissions, GrantsPerWindow) {
    std::map<std::string, std::set<std::string>> expected;
    std::set<std::string> commands;
    // Counts window and command pairs, while the set above counts a command once however many
    // windows have it.
    std::size_t grants = 0;
    for (const GrantRow& row : grant_rows()) {
        for (const char* command : row.commands) {
            const std::string name = std::string(row.facility) + ":" + command;
            // The index creates a window's set on its first row. insert reports false in second
            // when the name was already there, so a slip in the rows themselves is reported rather
            // than swallowed.
            EXPECT_TRUE(expected[row.window].insert(name).second) << name << " twice for " << row.window;
            commands.insert(name);
            ++grants;
        }
    }
    for (const auto& [window, granted] : expected) {
        SCOPED_TRACE(window);
        const std::set<std::string> actual = granted_to(window);
        std::vector<std::string> missing, extra;
        // set_difference needs both inputs sorted in the same order, which iterating a std::set
        // provides. The second call swaps the inputs to find grants that no row names.
        std::ranges::set_difference(granted, actual, std::back_inserter(missing));
        std::ranges::set_difference(actual, granted, std::back_inserter(extra));
        EXPECT_TRUE(missing.empty()) << "not granted: " << testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << "granted beyond the rows: " << testing::PrintToString(extra);
    }
    // Nothing for any other window, and one grant per window that may call a command.
    std::set<std::string> listed;
    std::size_t listed_grants = 0;
    for (const auto& [command, list] : table().grants) {
        listed.insert(command);
        // Adds whole list lengths, so a window entered twice for one command counts twice.
        listed_grants += list.size();
        EXPECT_TRUE(table().is_facility_command(command)) << command;
        for (const auto& g : list)
            EXPECT_TRUE(expected.contains(g.window_label)) << command << " for " << g.window_label;
    }
    // Also fails for a command that stands in the table with an empty grant list but in no row,
    // which the loop over windows would not notice.
    EXPECT_EQ(listed, commands);
    // With equal sets of names, a differing total means a repeated grant.
    EXPECT_EQ(listed_grants, grants);
}

// Asks allows() directly, the yes or no answer for one call, where the test above reads the stored
// lists.
TEST(ManifestPermissions, WhoMayCallWhat) {
    struct Case {
        const char* command;
        const char* window;
        bool allowed;
    };
    // The refusals cover several reasons: a command granted to another window only (store:set from
    // overlay), one granted to no window (process:exit), window labels without any grants
    // ("settings" and the empty label), and a command name that does not exist.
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

// The answer depends on the facility before the colon and not on whether the command exists:
// window:no_such_command counts, and so does core:anything although core declares no commands.
TEST(ManifestPermissions, OnlyFacilityCommandsAreChecked) {
    for (auto command :
         {"window:show", "event:listen", "store:get", "window:no_such_command", "core:anything"})
        EXPECT_TRUE(table().is_facility_command(command)) << command;
    // Names without a colon, with an unknown facility or with nothing before the colon do not
    // count. A facility name alone, such as "window", is not enough either.
    for (auto command : {"capture_ask", "ai_ask", "selection_finish", "other:listen", ":show", "window"})
        EXPECT_FALSE(table().is_facility_command(command)) << command;
    EXPECT_EQ(not_allowed_message("store:set"), "Command store:set not allowed by ACL");
}
