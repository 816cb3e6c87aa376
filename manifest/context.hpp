#pragma once
// The application context: everything the shell needs to start Varnex. Built once at start by
// build_app_context and read-only afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/assets.hpp"

namespace varnex::manifest {

// One window that the configuration defines. Defaults are the shell's defaults.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool decorations = true;
    bool focus = true;
    bool focusable = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
};

struct BuildConfig {
    std::string dev_url;       // development server, read by development builds only
    std::string frontend_dist; // "../dist"
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the data folder and the credential service
    std::vector<WindowConfig> windows;
    // Directive name -> sources. Unordered: nothing may depend on the order.
    std::unordered_map<std::string, std::string> csp;
    // Directives the shell serves exactly as configured.
    std::vector<std::string> csp_dangerous_disable_modification;
    BuildConfig build;
    std::vector<std::string> bundle_icons;
    // Plug-in name -> its settings ("updater" -> {"endpoints": [...], "pubkey": "..."}).
    std::unordered_map<std::string, nlohmann::json> plugins;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release, "" when none
    std::string build;  // build metadata, "" when none
    friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

struct PackageDetails {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top-down
};

// The embedded pages: lookup decompresses the stored bytes on every call.
class AssetTable {
public:
    struct Found {
        std::string path;  // the path that matched (after the fallbacks)
        std::string mime;
        std::vector<std::uint8_t> bytes;
    };
    virtual ~AssetTable() = default;
    // Exact path only ("/index.html"); nothing when absent.
    virtual std::optional<Found> get(std::string_view path) const = 0;
    // The page-serving order: path, path + ".html", path + "/index.html", then "index.html".
    virtual std::optional<Found> resolve(std::string_view path) const = 0;
    // Hashes of every script ("'sha256-…'", sorted) and the inline-script hashes of one page (none).
    virtual std::vector<std::string> script_hashes() const = 0;
};

// One grant: a command may be called by windows whose label matches.
struct Grant {
    std::string window_label;  // exact label
};

// The per-window permissions of the shell's facility commands. The program's own commands are not
// listed and every window may call them.
struct RuntimePermissions {
    // Facility name -> the commands it declares (each with an allow and a deny permission).
    std::unordered_map<std::string, std::vector<std::string>> manifests;
    // Full command name as a page calls it -> its grants.
    std::unordered_map<std::string, std::vector<Grant>> grants;
    // True when `command` belongs to a facility (and so goes through the check).
    bool is_facility_command(std::string_view command) const;
    // True when the window with this label holds a grant for the command.
    bool allows(std::string_view command, std::string_view window_label) const;
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<AssetTable> assets;
    std::optional<RgbaImage> default_window_icon;
    std::optional<RgbaImage> app_icon;  // absent
    PackageDetails package;
    RuntimePermissions permissions;
};

// Builds the whole context from the embedded tables. A fatal error inside throws; the caller (the
// context thread) turns that into the start-up failure.
AppContext build_app_context();

}  // namespace varnex::manifest
