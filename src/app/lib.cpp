#include "src/app/lib.hpp"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "manifest/context_thread.hpp"
#include "shell/facilities/process.hpp"
#include "shell/facilities/service_facilities.hpp"
#include "shell/facilities/store.hpp"
#include "shell/facilities/updater.hpp"
#include "shell/facilities/window_state.hpp"
#include "shell/http_transport.hpp"
#include "src/ai/base_address.hpp"
#include "src/ai/error.hpp"
#include "src/ai/keys.hpp"
#include "src/ai/mod.hpp"
#include "src/app/session.hpp"
#include "src/app/test_build.hpp"
#include "src/app/tray.hpp"
#include "src/capture/capture.hpp"
#include "src/capture/capture_state.hpp"
#include "src/capture/overlay.hpp"
#include "src/capture/selection.hpp"
#include "src/capture/shell_host.hpp"
#include "src/common/log.hpp"
#include "src/common/trace.hpp"
#include "src/settings/shortcuts.hpp"
#include "src/settings/shortcuts_shell.hpp"
#include "src/settings/store_file.hpp"

namespace varnex_lib {
namespace {

constexpr const char* kMainLabel = "main";

// What the main window shows once its web process has ended too often to be started again.
constexpr const char* kPagesLostText =
    "Die Anzeige von Varnex ist mehrmals kurz hintereinander abgestürzt und wird nicht mehr neu "
    "geladen. Bitte Varnex über das Tray-Menü beenden und neu starten.";

// A page whose web process ended starts over (or stays empty): its window goes back to where the
// page begins. The overlay page begins hidden; the selection that the page showed is over.
void on_page_restart(shell::App& app, const shell::WindowEvent& event) {
    const bool lost = event.kind() == shell::WindowEvent::Kind::PageLost;
    if (event.label() == kMainLabel) {
        if (!lost) return;
        auto window = app.window(kMainLabel);
        if (!window) return;
        if (auto shown = window->show_text_instead_of_page(kPagesLostText); !shown)
            VLOG_ERROR("", "could not show the main window's notice: {}", shown.error().message);
    } else if (event.label() == selection::overlay_label) {
        auto window = app.window(selection::overlay_label);
        if (!window) return;
        if (auto hidden = window->hide(); !hidden)
            VLOG_ERROR("", "could not hide the overlay: {}", hidden.error().message);
    } else if (event.label() == selection::selection_label) {
        capture::Host& host = capture::app_host(app);
        const auto open = host.capture_state().selecting_capture_id();
        if (!open) return;
        // As Esc would: off the loop, which the end of a selection waits for.
        auto started =
            host.spawn_detached([&host, id = *open] { selection::cancel_selection_on_escape(host, id); });
        if (!started) VLOG_ERROR("", "could not end selection {}: {}", *open, started.error());
    }
}

std::expected<std::shared_ptr<ai::HttpClient>, ai::AiError> ai_http_client(const TestBuildOptions& options) {
    if (!options.http_client_failure.empty()) {
        return std::unexpected(
            ai::AiError(ai::AiErrorKind::Network,
                        fmt::format("HTTP-Client nicht verfügbar: {}", options.http_client_failure)));
    }
    return ai::build_http_client(ai_client_config());
}

}  // namespace

ai::HttpClientConfig ai_client_config() {
    return {};
}

shell::WindowOptions overlay_window_options() {
    shell::WindowOptions o;
    o.label = "overlay";
    o.url = "overlay.html";
    o.title = "Varnex Overlay";
    o.inner_size = {420, 480};
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.closable = false;
    o.visible = false;
    o.decorations = false;
    o.shadow = false;
    o.transparent = true;
    o.always_on_top = true;
    o.focused = false;
    o.focusable = false;
    o.content_protected = true;
    o.skip_taskbar = true;
    // Window managers stack a focused full-screen window above every managed window, tiling ones
    // lay a managed one out as a tile, and a frame takes the clicks that reading mode lets through.
    o.unmanaged = true;
    return o;
}

shell::WindowOptions selection_window_options() {
    shell::WindowOptions o;
    o.label = "selection";
    o.url = "selection.html";
    o.title = "Varnex Auswahl";
    o.inner_size = {800, 600};
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.closable = false;
    o.visible = false;
    o.decorations = false;
    o.shadow = false;
    o.always_on_top = true;
    o.focused = false;
    o.content_protected = true;
    o.skip_taskbar = true;
    // Shown again, the window would first show the previous selection's screenshot.
    o.cover_until_painted = true;
    // It must cover its monitor to the pixel, above the panels: window managers keep a managed
    // window out of the panels' edges, maximize it into the work area or tile it.
    o.unmanaged = true;
    // Escape and the capture shortcuts reach the program while it is shown; the window that had
    // the focus keeps it, so that nothing has to be put back when it goes.
    o.takes_keyboard = true;
    return o;
}

std::expected<void, shell::Error> setup_app(shell::App& app) {
    const auto& icon = app.context().default_window_icon;
    if (!icon) return std::unexpected(shell::asset_not_found("default window icon"));
    if (auto tray = app.create_tray_icon(tray::tray_icon_options(*icon)); !tray)
        return std::unexpected(tray.error());
    if (auto w = app.create_window(overlay_window_options()); !w) return std::unexpected(w.error());
    if (auto w = app.create_window(selection_window_options()); !w) return std::unexpected(w.error());
    if (session::display_session(&std::getenv) == session::DisplaySession::Wayland)
        VLOG_WARN("", "{}", session::kWaylandNote);
    settings::register_at_start(app);
    if (trace::enabled.load(std::memory_order_relaxed))
        capture::trace_when_pages_listen(capture::app_host(app));
    return {};
}

void on_window_event(shell::App& app, const shell::WindowEvent& event) {
    if (event.kind() == shell::WindowEvent::Kind::PageReloaded ||
        event.kind() == shell::WindowEvent::Kind::PageLost)
        return on_page_restart(app, event);
    if (event.kind() != shell::WindowEvent::Kind::CloseRequested || event.label() != kMainLabel) return;
    event.prevent_close();
    auto window = app.window(kMainLabel);
    if (!window) {
        VLOG_ERROR("", "could not hide main window: {}", "the window does not exist");
        return;
    }
    if (auto hidden = window->hide(); !hidden)
        VLOG_ERROR("", "could not hide main window: {}", hidden.error().message);
}

void show_main_window(shell::App& app) {
    auto window = app.window(kMainLabel);
    if (!window) {
        VLOG_ERROR("", "main window '{}' does not exist", kMainLabel);
        return;
    }
    std::optional<shell::Error> first;
    auto note = [&](std::expected<void, shell::Error> r) {
        if (!r && !first) first = r.error();
    };
    note(window->unminimize());
    note(window->show());
    note(window->set_focus());
    if (first) VLOG_ERROR("", "could not show main window: {}", first->message);
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd) {
    show_main_window(app);
}

[[noreturn]] void run(const TestBuildOptions& options) {
    // One process-wide TLS set-up for every connection, before any other thread runs.
    (void)shell::init_http();

    auto client = ai_http_client(options);
    if (!client) {
        shell::fatal(fmt::format("HTTP client for the AI could not be created: {}",
                                 ai::debug_ai_error(client.error())));
    }
    auto ai_state = std::make_shared<ai::AiState>(ai::api_base_address(), std::move(*client));

    shell::Builder builder;
    builder.add_facility(std::make_unique<shell::facilities::SingleInstanceFacility>(&on_second_instance));
    builder.add_facility(std::make_unique<shell::facilities::LogFacility>(varnex::log::Level::info));
    builder.add_facility(std::make_unique<shell::store::StoreFacility>(&settings::serialize_store));
    builder.add_facility(std::make_unique<shell::facilities::GlobalShortcutFacility>());
    builder.add_facility(std::make_unique<shell::facilities::UpdaterFacility>(updater_options(options)));
    builder.add_facility(
        std::make_unique<shell::facilities::ProcessFacility>(&ai::api_key_variable_for_restart));
    builder.add_facility(std::make_unique<shell::facilities::WindowStateFacility>(
        std::set<std::string>{"overlay", "selection"}, shell::facilities::kStateAll));

    builder.manage_shared(std::make_shared<settings::ShortcutFailures>());
    builder.manage_shared(std::move(ai_state));
    builder.manage_shared(std::make_shared<capture::CaptureState>());
    builder.manage_shared(std::make_shared<selection::SelectionState>());
    builder.manage_shared(std::make_shared<overlay::OverlayForeground>());

    builder.set_command_handler([](shell::Invoke&& call) { return dispatch_command(std::move(call)); });
    builder.set_setup_hook(&setup_app);
    builder.add_window_event_listener(&on_window_event);
    if (!options.page_script.empty()) builder.add_page_script(options.page_script);

    varnex::manifest::AppContext context = varnex::manifest::context_or_exit();
    if (options.no_window_icon) context.default_window_icon.reset();
    if (auto applied = apply_test_context(context, options); !applied) shell::fatal(applied.error());
    ai::set_app_identifier(context.config.identifier);

    auto app = builder.build(std::move(context));
    if (!app) shell::fatal(fmt::format("error while running the application: {}", app.error().message));
    app->run();
}

}  // namespace varnex_lib
