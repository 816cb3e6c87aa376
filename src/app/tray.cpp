/*
 * Builds the tray icon's options and maps its events to showing the main window or ending the
 * program with exit code 0. The ids in tray_menu must match those compared in on_tray_menu_event;
 * an unknown id is logged and has no other effect.
 */
#include "src/app/tray.hpp"

#include "src/app/lib.hpp"
#include "src/common/log.hpp"

namespace varnex_lib::tray {

std::vector<shell::MenuItem> tray_menu() {
    return {{.id = "open", .text = "Öffnen", .enabled = true},
            {.id = "quit", .text = "Beenden", .enabled = true}};
}

shell::TrayIconOptions tray_icon_options(varnex::manifest::RgbaImage icon) {
    shell::TrayIconOptions options;
    options.id = kTrayId;
    options.icon = std::move(icon);
    options.tooltip = kTooltip;
    options.menu = tray_menu();
    options.on_menu_event = &on_tray_menu_event;
    options.on_icon_event = &on_tray_icon_event;
    return options;
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "quit") {
        app.exit(0);
    } else {
        VLOG_ERROR("tray", "unknown tray menu item '{}'", id);
    }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
    using E = shell::TrayIconEvent;
    // Press and release arrive as separate states; without the Up test, the press would show the
    // window too.
    if (event.kind == E::Kind::Click && event.button == E::Button::Left &&
        event.state == E::ButtonState::Up) {
        show_main_window(app);
    }
}

}  // namespace varnex_lib::tray
