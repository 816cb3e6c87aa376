#pragma once
// The application context: everything the shell needs to start Varnex. Built once at start by
// build_app_context and read-only afterwards.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/asset_table.hpp"
#include "manifest/assets.hpp"
#include "manifest/csp.hpp"
#include "manifest/icon.hpp"
#include "manifest/permissions.hpp"
#include "manifest/version.hpp"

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
    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct BuildConfig {
    std::string dev_url;        // development server, read by development builds only
    std::string frontend_dist;  // "../dist"
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the data folder and the credential service
    std::vector<WindowConfig> windows;
    // Directive name -> sources. Unordered: nothing may depend on the order.
    CspDirectives csp;
    // Directives the shell serves exactly as configured.
    std::vector<std::string> csp_dangerous_disable_modification;
    BuildConfig build;
    std::vector<std::string> bundle_icons;
    // Plug-in name -> its settings. "updater" -> {"endpoints": [address], "pubkey": "..."}; a build
    // without an update server has "endpoints": [] and "pubkey": "" (updating off).
    std::unordered_map<std::string, nlohmann::json> plugins;
};

struct PackageDetails {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<AssetTable> assets;
    std::optional<RgbaImage> default_window_icon;
    std::optional<RgbaImage> app_icon;  // absent
    PackageDetails package;
    RuntimePermissions permissions;

    // The Content-Security-Policy header of an HTML page served from `assets`.
    std::string html_csp_header() const;
};

// What the context is built from; tests swap single pieces.
struct ContextSources {
    std::span<const EmbeddedAsset> assets = embedded_assets();
    std::span<const std::string_view> script_hashes = embedded_script_hashes();
    std::span<const std::uint8_t> icon_ico = embedded_icon_ico();
    int icon_size = system_icon_size();
};

// Builds the whole context from the embedded tables. A fatal error inside throws; the caller (the
// context thread) turns that into the start-up failure.
AppContext build_app_context(const ContextSources& sources);
AppContext build_app_context();

}  // namespace varnex::manifest
