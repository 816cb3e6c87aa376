#pragma once
// The tray icon's two handlers: the menu ("Öffnen", "Beenden") and the icon's mouse events.
#include <string>

#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace varnex_lib::tray {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTooltip = "Varnex";

// The menu in its order: "open" / "Öffnen", "quit" / "Beenden".
std::vector<shell::MenuItem> tray_menu();
// The tray icon as setup_app creates it (the image comes from the context).
shell::TrayIconOptions tray_icon_options(varnex::manifest::RgbaImage icon);

void on_tray_menu_event(shell::App& app, const std::string& id);
// Only the release of the left button shows the main window.
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

}  // namespace varnex_lib::tray
