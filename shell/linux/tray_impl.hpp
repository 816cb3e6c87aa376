#pragma once
// The tray's state, shared by its two presentations: the XEmbed icon (tray.cpp) and the
// StatusNotifierItem on the session bus (tray_sni.cpp). Main thread only.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/tray.hpp"

namespace shell::detail {

struct AppImpl;
struct SniItem;

struct TrayImpl {
    std::weak_ptr<AppImpl> app;
    TrayIconOptions options;
    std::string tooltip;
    bool visible = true;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::pair<GtkWidget*, std::string>> items;
    // Set while the item is registered with a watcher: the XEmbed icon then stays hidden.
    bool sni_registered = false;
    // Set until the bus has said whether a watcher is there, or the watcher has answered.
    bool sni_deciding = false;
    std::unique_ptr<SniItem, void (*)(SniItem*)> sni{nullptr, nullptr};
};

// Both presentations report through these, as the XEmbed icon always has.
void emit_tray_icon_event(TrayImpl& tray, const TrayIconEvent& event);
void emit_tray_menu_event(TrayImpl& tray, const std::string& item_id);
void pop_up_tray_menu(TrayImpl& tray, const GdkEvent* event);
// Shows the XEmbed icon unless the item is registered (or the tray is hidden).
void update_xembed_icon(TrayImpl& tray);

// Follows the session bus's StatusNotifierWatcher; false when there is no session bus.
bool start_status_notifier(TrayImpl& tray, const std::string& app_id);
void sni_tooltip_changed(TrayImpl& tray);
void sni_visibility_changed(TrayImpl& tray);

}  // namespace shell::detail
