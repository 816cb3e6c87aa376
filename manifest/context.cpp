/*
 * Assembles the application context from constants, build settings and the tables in
 * ContextSources. build_app_context prepares the parts as locals, then moves them into one
 * AppContext, whose html_csp_header later joins the configured policy with the asset table's
 * script hashes. A malformed development address or version throws, whereas an icon that cannot be
 * decoded just leaves its field empty.
 */
#include "manifest/context.hpp"

#include <stdexcept>

namespace varnex::manifest {
namespace {

// The build's deployment settings; empty means updating is off.
constexpr std::string_view kUpdaterEndpoint = VARNEX_UPDATER_ENDPOINT;
constexpr std::string_view kUpdaterPubkey = VARNEX_UPDATER_PUBKEY;
constexpr std::string_view kAuthors = VARNEX_AUTHORS;

// Only development builds read it; it must still be a well-formed http address ending in "/".
std::string checked_dev_url(std::string url) {
    // Without the prefix the offset stays 0, because skipping 7 characters of a shorter text would
    // throw out_of_range; the check below then rejects the address with the proper message.
    const std::string_view rest = std::string_view(url).substr(url.starts_with("http://") ? 7 : 0);
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    // The authority localhost:1420 splits into host localhost and port 1420. Without a colon the
    // whole authority is the host and the port check passes.
    const auto colon = authority.rfind(':');
    const std::string_view host = authority.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
    const bool port_ok =
        colon == std::string_view::npos ||
        (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == port.npos);
    if (!url.starts_with("http://") || host.empty() || !port_ok || slash == std::string_view::npos ||
        !url.ends_with('/'))
        throw std::runtime_error("invalid development server address `" + url + "`");
    return url;
}

// Inserts or replaces one plug-in's settings; returns the replaced ones.
std::optional<nlohmann::json> insert_plugin_config(std::unordered_map<std::string, nlohmann::json>& plugins,
                                                   std::string name, nlohmann::json config) {
    // try_emplace leaves its arguments unmoved when the key exists, so config still holds the new
    // settings for the assignment below. A plain emplace gives no such promise.
    auto [it, inserted] = plugins.try_emplace(std::move(name), std::move(config));
    if (inserted) return std::nullopt;
    auto old = std::move(it->second);
    it->second = std::move(config);
    return old;
}

}  // namespace

// assets must be set, as it is in a context from build_app_context; a default-constructed
// AppContext holds a null pointer here.
std::string AppContext::html_csp_header() const {
    const auto hashes = assets->script_hashes();
    return compose_csp_header(config.csp, config.csp_dangerous_disable_modification, hashes);
}

AppContext build_app_context(const ContextSources& sources) {
    // 1. identity
    std::string product_name = "Varnex";
    // parse_version must accept this text in step 11, or no context is built.
    std::string version = "0.1.4";
    std::string identifier = "dev.varnex.desktop.screen.answers";

    // 2. the one configured window
    WindowConfig main;
    // Fields not set here keep the WindowConfig defaults, so the window is visible and resizable
    // and has no maximum size.
    main.label = "main";
    main.url = "index.html";
    main.title = "Varnex";
    main.width = 520;
    main.height = 600;
    main.min_width = 360;
    main.min_height = 240;
    main.center = true;
    std::vector<WindowConfig> windows{std::move(main)};

    // 3. the content security policy; connections only to the shell's command scheme
    CspDirectives csp;
    insert_csp_directive(csp, "connect-src", "ipc:");
    insert_csp_directive(csp, "default-src", "'self'");
    insert_csp_directive(csp, "font-src", "'self' data:");
    insert_csp_directive(csp, "img-src", "'self' data: blob:");
    insert_csp_directive(csp, "script-src", "'self'");
    insert_csp_directive(csp, "style-src", "'self' 'unsafe-inline'");

    // 4. security settings
    std::vector<std::string> no_modify{"style-src"};

    // 5. build section
    BuildConfig build{checked_dev_url("http://localhost:1420/"), "../dist"};

    // 6. bundle section
    std::vector<std::string> bundle_icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                          "icons/icon.icns", "icons/icon.ico"};

    // 7. plug-in settings
    nlohmann::json updater = nlohmann::json::object();
    // An unset endpoint gives an empty array rather than an array holding one empty string.
    updater["endpoints"] = kUpdaterEndpoint.empty() ? nlohmann::json::array()
                                                    : nlohmann::json::array({std::string(kUpdaterEndpoint)});
    updater["pubkey"] = std::string(kUpdaterPubkey);
    std::unordered_map<std::string, nlohmann::json> plugins;
    insert_plugin_config(plugins, "updater", std::move(updater));

    // 8. the configuration record
    AppConfig config{std::move(product_name), std::move(version),      std::move(identifier),
                     std::move(windows),      std::move(csp),          std::move(no_modify),
                     std::move(build),        std::move(bundle_icons), std::move(plugins)};

    // 9. the asset table
    std::unique_ptr<AssetTable> assets =
        std::make_unique<EmbeddedAssetTable>(sources.assets, sources.script_hashes);

    // 10. the default window icon; a failure leaves the context without one
    std::optional<RgbaImage> icon = load_default_window_icon(sources.icon_ico, sources.icon_size);

    // 11. package details
    auto parsed = parse_version(config.version);
    if (!parsed) throw std::runtime_error("invalid package version: " + parsed.error());
    // Copies the product name, so this has to run before config is moved into the context; the
    // version was likewise parsed from config above.
    PackageDetails package{config.product_name, std::move(*parsed), std::string(kAuthors),
                           "Screenshot to AI answer in an overlay excluded from screen capture", "varnex"};

    // 12. permissions
    RuntimePermissions permissions = build_runtime_permissions();

    // 13. assembly
    AppContext context;
    context.config = std::move(config);
    context.package = std::move(package);
    context.default_window_icon = std::move(icon);
    context.permissions = std::move(permissions);
    context.assets = std::move(assets);
    return context;
}

AppContext build_app_context() {
    return build_app_context(ContextSources{});
}

}  // namespace varnex::manifest
