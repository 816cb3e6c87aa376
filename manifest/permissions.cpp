// The shell facilities' permission vocabulary and the grants of the three windows, resolved into
// the table the shell checks every facility command against.
#include "manifest/permissions.hpp"

#include <algorithm>
#include <stdexcept>

namespace varnex::manifest {
namespace {

// One facility as written in the source. The views point at string literals, so they stay valid
// for the whole run; build_runtime_permissions copies them into owned strings. Commands appear
// here without the "allow-" prefix, which is added only when the manifest is built.
struct FacilityTable {
    std::string_view name;
    std::vector<std::string_view> commands;
    // Commands of the default set; "*" stands for all of them.
    std::vector<std::string_view> defaults;
};

// The table is built on the first call and shared by reference afterwards. A default has to be
// spelled exactly like an entry in the command list, because expand looks it up there and throws
// when it is missing. An empty default list, as for global_shortcut, is valid: expanding
// "global_shortcut:default" would add no command and raise no error.
const std::vector<FacilityTable>& facility_tables() {
    static const std::vector<FacilityTable> tables = {
        {"app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
          "register_listener", "remove_listener", "show", "hide", "set_theme", "set_dock_visibility",
          "default_window_icon", "data_store_identifiers", "remove_data_store", "set_app_theme"},
         {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
          "register_listener", "remove_listener"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}, {"*"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"*"}},
        {"menu",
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
          "set_icon"},
         {"*"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"},
         {"*"}},
        {"resources", {"close"}, {"*"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"},
         {"*"}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools", "create_webview",
          "create_webview_window", "set_webview_size", "set_webview_position", "set_webview_focus",
          "set_webview_zoom", "webview_close", "reparent", "set_webview_background_color",
          "clear_all_browsing_data", "webview_hide", "webview_show", "set_webview_auto_resize", "print"},
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
        {"window",
         {// read-only queries: the default set
          "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "title", "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
          "cursor_position", "theme", "activity_name", "scene_identifier", "toggle_maximize",
          // everything that changes a window
          "create", "center", "request_user_attention", "set_enabled", "set_resizable", "set_maximizable",
          "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize",
          "show", "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects",
          "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
          "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints",
          "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable",
          "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
          "set_cursor_position", "set_ignore_cursor_events", "set_shape", "start_dragging",
          "start_resize_dragging", "set_progress_bar", "set_badge_count", "set_badge_label",
          "set_overlay_icon", "set_icon", "set_title_bar_style", "set_theme", "set_background_color",
          "set_traffic_light_position", "set_prevent_overflow"},
         {"get_all_windows", "scale_factor",       "inner_position",     "outer_position",  "inner_size",
          "outer_size",      "is_fullscreen",      "is_minimized",       "is_maximized",    "is_focused",
          "is_decorated",    "is_resizable",       "is_maximizable",     "is_minimizable",  "is_closable",
          "is_visible",      "is_enabled",         "is_always_on_top",   "title",           "current_monitor",
          "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position", "theme",
          "activity_name",   "scene_identifier",   "toggle_maximize"}},
        {"global_shortcut",
         {"register", "register_all", "unregister", "unregister_all", "is_registered"},
         {}},
        {"log", {"log"}, {"*"}},
        {"process", {"exit", "restart"}, {"*"}},
        {"store",
         {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
          "length", "reload", "save"},
         {"*"}},
        {"updater", {"check", "download", "install", "download_and_install", "is_enabled"}, {"*"}},
        {"window_state", {"filename", "restore_state", "save_window_state"}, {"*"}},
    };
    return tables;
}

// The facilities whose default sets the umbrella manifest bundles.
constexpr std::string_view kCoreFacilities[] = {"app",       "event", "image",   "menu",  "path",
                                                "resources", "tray",  "webview", "window"};

// What each window may do, written as permission identifiers of the manifests.
struct Capability {
    // Compared as a whole string with the label passed to allows, so there are no patterns or
    // prefixes.
    std::string_view window;
    std::vector<std::string_view> permissions;
};

// Each identifier must resolve against facility_tables, or building the permissions throws. For
// example, "selection" holds only "event:default", which expands to event:emit, event:emit_to,
// event:listen and event:unlisten, and it may call no other facility command.
const std::vector<Capability>& capabilities() {
    static const std::vector<Capability> list = {
        {"main",
         {"core:default", "store:default", "updater:default", "window_state:default",
          "process:allow-restart"}},
        {"overlay",
         {"event:default", "store:allow-load", "store:allow-get", "window:allow-cursor_position",
          "window:allow-monitor_from_point", "window:allow-show", "window:allow-hide",
          "window:allow-set_content_protected", "window:allow-set_focusable",
          "window:allow-set_ignore_cursor_events", "window:allow-set_shape"}},
        {"selection", {"event:default"}},
    };
    return list;
}

// Expands one permission identifier ("store:default", "core:default", "window:allow-show") into
// the commands it allows.
void expand(const RuntimePermissions& table, std::string_view id, std::vector<std::string>& out) {
    // The first colon separates the facility from the rest: "window:allow-show" gives "window" and
    // "allow-show".
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) throw std::runtime_error("malformed permission " + std::string(id));
    const std::string facility(id.substr(0, colon));
    const std::string_view rest = id.substr(colon + 1);
    // The lookup goes to the finished manifests, so all of them must be in the table before the
    // first expansion; "core:default" alone reaches into nine others.
    const auto manifest = table.manifests.find(facility);
    if (manifest == table.manifests.end()) throw std::runtime_error("unknown facility in " + std::string(id));
    // The recursion ends because only the umbrella's set names other sets, and none of those names
    // the umbrella. "core:default" goes to "event:default", then to "event:allow-emit", which
    // yields the command "event:emit".
    if (rest == "default") {
        for (const auto& member : manifest->second.default_set) {
            // Members of the umbrella set name whole sets of other facilities.
            if (member.ends_with(":default")) {
                expand(table, member, out);
            } else {
                // A plain member such as "allow-emit" carries no facility, so the one whose set is
                // being read is put back in front.
                expand(table, facility + ":" + member, out);
            }
        }
        return;
    }
    // Only allowing permissions can be granted to a window. A "deny-" identifier throws here
    // instead of being ignored.
    if (!rest.starts_with("allow-")) throw std::runtime_error("not a grant: " + std::string(id));
    // Six is the length of "allow-", so "allow-show" leaves "show".
    const std::string_view command = rest.substr(6);
    const auto& commands = manifest->second.commands;
    // A misspelled command stops the build instead of leaving a grant that matches nothing. The
    // umbrella has no commands of its own, so "core:allow-" followed by any name also ends here.
    if (std::find(commands.begin(), commands.end(), command) == commands.end())
        throw std::runtime_error("unknown command in " + std::string(id));
    // The same command can be appended more than once when permissions overlap;
    // build_runtime_permissions filters the repeats for each window.
    out.push_back(facility + ":" + std::string(command));
}

}  // namespace

std::size_t FacilityManifest::permission_count() const {
    // Two permissions for each command, allow and deny: the four event commands give 8. Default
    // sets are not counted, so "core" gives 0.
    return commands.size() * 2;
}

// Works in two passes: first all manifests, then the grants, since expand needs the complete
// vocabulary. An error in a capability leaves as a std::runtime_error, and no partly filled table
// is returned.
RuntimePermissions build_runtime_permissions() {
    RuntimePermissions table;
    FacilityManifest core;
    for (auto facility : kCoreFacilities) core.default_set.push_back(std::string(facility) + ":default");
    table.manifests.emplace("core", std::move(core));
    for (const auto& facility : facility_tables()) {
        FacilityManifest manifest;
        for (auto command : facility.commands) manifest.commands.emplace_back(command);
        // The star counts only as the sole entry. Next to other names it would become "allow-*",
        // which expand rejects as an unknown command.
        const bool all = facility.defaults.size() == 1 && facility.defaults.front() == "*";
        for (auto command : all ? facility.commands : facility.defaults)
            manifest.default_set.push_back("allow-" + std::string(command));
        // emplace keeps the entry already present, so facility names must be unique; a second
        // table with the same name would have no effect.
        table.manifests.emplace(std::string(facility.name), std::move(manifest));
    }

    for (const auto& capability : capabilities()) {
        std::vector<std::string> commands;
        for (auto id : capability.permissions) expand(table, id, commands);
        for (auto& command : commands) {
            // The entry is created with the first grant. A command granted to no window has no
            // entry at all, which allows reads as a refusal.
            auto& grants = table.grants[command];
            // Keeps one grant per window, even if a capability lists both a default set and one of
            // its members. Different windows add up: "event:emit" ends with grants for main,
            // overlay and selection.
            const bool present = std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
                return g.window_label == capability.window;
            });
            if (!present) grants.push_back(Grant{std::string(capability.window)});
        }
    }
    return table;
}

bool RuntimePermissions::is_facility_command(std::string_view command) const {
    const auto colon = command.find(':');
    // Without a colon it is one of the program's own commands; with a leading colon the facility
    // name would be empty.
    if (colon == std::string_view::npos || colon == 0) return false;
    // Only the facility part is looked up. "window:" with an unknown command still returns true,
    // and allows then finds no grant for it. Names starting with "core:" count as facility
    // commands too, though no grant is ever written under that prefix.
    return manifests.contains(std::string(command.substr(0, colon)));
}

bool RuntimePermissions::allows(std::string_view command, std::string_view window_label) const {
    // The key is the full name, facility included. "window:show" is granted to overlay only, so
    // the same call from main is refused: the default window set that main holds does not contain
    // show.
    const auto found = grants.find(std::string(command));
    if (found == grants.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const Grant& g) { return g.window_label == window_label; });
}

std::string not_allowed_message(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace varnex::manifest
