// The tray as a StatusNotifierItem with a dbusmenu menu, for the desktops whose tray is a
// StatusNotifierWatcher on the session bus (Plasma, GNOME's AppIndicator extension, waybar, XFCE).
// The item is registered whenever a watcher is on the bus, again after a watcher restarts; while
// it is registered the XEmbed icon stays hidden, so no desktop shows the program twice.
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdint>

#include "shell/linux/tray_dbus.hpp"
#include "shell/linux/tray_impl.hpp"

namespace shell::detail {

namespace td = tray_dbus;

// Puts the tray on the session bus as an item and a menu object, and keeps it registered with
// whichever watcher is present. start_status_notifier exports both objects, then asks for a bus
// name and watches for the watcher; the callbacks for these two arrive in either order, and the
// later one sends the registration. Its answer, or the loss of the name or the watcher, goes
// through set_registered, which decides whether the XEmbed icon shows. Calls from the desktop are
// answered from this state and passed on as tray events. The callbacks hold plain pointers to this
// object.
struct SniItem {
    TrayImpl* tray = nullptr;
    GDBusConnection* bus = nullptr;
    std::string bus_name;
    guint own_id = 0;
    guint watch_id = 0;
    bool name_owned = false;
    bool watcher_present = false;
    // Counts the watcher's comings, so that the answer to a registration with a watcher that has
    // gone since is dropped.
    std::uint64_t generation = 0;
    td::ItemValues values;
    // A full reference, not a floating one, because item_get passes the same variant on for one
    // property read after another.
    GVariant* pixmaps = nullptr;
    std::uint32_t revision = 1;
};

namespace {

// Travels with one registration call; the generation is the one current when the call was sent, to
// be compared when the answer comes.
struct Pending {
    SniItem* item;
    std::uint64_t generation;
};

// The flags change before update_xembed_icon runs, since that decides by them. Either outcome also
// ends the undecided state, so a refusal brings the XEmbed icon back unless the tray is hidden.
void set_registered(SniItem& item, bool registered) {
    item.tray->sni_registered = registered;
    item.tray->sni_deciding = false;
    update_xembed_icon(*item.tray);
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    SniItem& item = *pending->item;
    // Example: a watcher appears (generation 1) and is asked, vanishes (2) and returns (3), which
    // sends a second request. An answer to the first still carries 1 and must not settle the state
    // of the second.
    if (pending->generation != item.generation || !item.watcher_present) {
        if (error) g_error_free(error);
        return;
    }
    if (error) {
        spdlog::warn("the status notifier watcher refused the tray item: {}", error->message);
        g_error_free(error);
        set_registered(item, false);
        return;
    }
    spdlog::info("tray item {} registered with the status notifier watcher", item.bus_name);
    set_registered(item, true);
}

// Called when the name is acquired and when a watcher appears; the first of the two returns here
// without effect. The name has to be owned first, as it is what the watcher is given to find the
// item by.
void try_register(SniItem& item) {
    if (!item.name_owned || !item.watcher_present) return;
    // The call does not block the main loop, and an answer that takes over 5000 ms arrives as an
    // error. on_registered takes ownership of the Pending.
    g_dbus_connection_call(item.bus, td::kWatcherName, td::kWatcherPath, td::kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", item.bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_registered,
                           new Pending{&item, item.generation});
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto& item = *static_cast<SniItem*>(data);
    item.watcher_present = true;
    ++item.generation;
    try_register(item);
}

// GDBus also calls this soon after the watch starts if nobody owns the watcher's name, which is
// how a desktop without a watcher gets its XEmbed icon.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto& item = *static_cast<SniItem*>(data);
    item.watcher_present = false;
    ++item.generation;
    set_registered(item, false);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto& item = *static_cast<SniItem*>(data);
    item.name_owned = true;
    try_register(item);
}

// Also runs when the name could not be had in the first place; name_owned is then still false and
// no loss is logged. The new generation makes an answer still under way count for nothing.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto& item = *static_cast<SniItem*>(data);
    if (item.name_owned) spdlog::warn("the tray item lost its bus name {}", name);
    item.name_owned = false;
    ++item.generation;
    set_registered(item, false);
}

void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
    auto& item = *static_cast<SniItem*>(data);
    const std::string_view name = method;
    // The reply goes out before the event is handled, so the caller does not wait on the program's
    // handlers or the menu. A null value stands for an empty reply, and the invocation must not be
    // used after this.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    TrayIconEvent event{.kind = TrayIconEvent::Kind::Click, .state = TrayIconEvent::ButtonState::Up};
    if (name == "Activate") {
        event.button = TrayIconEvent::Button::Left;
    } else if (name == "SecondaryActivate") {
        event.button = TrayIconEvent::Button::Middle;
    } else if (name == "ContextMenu") {
        event.button = TrayIconEvent::Button::Right;
        emit_tray_icon_event(*item.tray, event);
        // No GDK event lies behind a call from the bus, hence the null.
        pop_up_tray_menu(*item.tray, nullptr);
        return;
    } else {
        return;  // Scroll
    }
    emit_tray_icon_event(*item.tray, event);
}

GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                   GError** error, gpointer data) {
    auto& item = *static_cast<SniItem*>(data);
    // GDBus requires an error to be set whenever a getter returns null, so an unknown name must
    // not pass silently.
    GVariant* value = td::item_property(item.values, item.pixmaps, property);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
}

struct Chosen {
    TrayImpl* tray;
    std::vector<std::string> ids;
};

// The menu's choice runs once its reply has left, so that a host that chose "quit" hears back
// before the program ends.
void on_flushed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Chosen> chosen(static_cast<Chosen*>(data));
    // Finished without asking for the error: the choice runs even if the flush failed.
    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
    for (const auto& id : chosen->ids) emit_tray_menu_event(*chosen->tray, id);
}

void menu_method(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& item = *static_cast<SniItem*>(data);
    const auto& menu = item.tray->options.menu;
    td::MenuAnswer answer = td::menu_call(menu, item.revision, method, parameters);
    if (!answer.error.empty()) {
        g_dbus_method_invocation_return_dbus_error(invocation, answer.error.c_str(), answer.message.c_str());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, answer.reply);
    if (answer.clicked.empty()) return;
    auto chosen = std::make_unique<Chosen>();
    chosen->tray = item.tray;
    // The ids are copied in the order chosen, so the later callback does not depend on the menu.
    // Indexes count from 0 while dbusmenu ids count from 1: a click on id 3 arrives as index 2.
    for (auto index : answer.clicked) chosen->ids.push_back(menu[index].id);
    g_dbus_connection_flush(bus, nullptr, on_flushed, chosen.release());
}

GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                   GError** error, gpointer) {
    GVariant* value = td::menu_property(property);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
}

const GDBusInterfaceVTable kItemVTable = {item_call, item_get, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_method, menu_get, nullptr, {}};

void emit_item_signal(SniItem& item, const char* name, GVariant* parameters = nullptr) {
    if (!item.tray->sni_registered) {
        // A floating variant nobody takes would leak; sinking it and then dropping that reference
        // frees it. When the signal is sent, GDBus consumes it instead.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(item.bus, nullptr, td::kItemPath, td::kItemInterface, name, parameters,
                                  nullptr);
}

}  // namespace

// True means only that the bus is being followed; registration is settled later, from the main
// loop. The tray must stay at its address, since the item keeps a pointer to it.
bool start_status_notifier(TrayImpl& tray, const std::string& app_id) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        spdlog::info("no session bus for a status notifier item: {}", error->message);
        g_error_free(error);
        return false;
    }
    tray.sni = std::unique_ptr<SniItem, void (*)(SniItem*)>(new SniItem, [](SniItem* item) { delete item; });
    SniItem& item = *tray.sni;
    static int count = 0;
    item.tray = &tray;
    item.bus = bus;
    // The counter keeps names apart within one process: for process 4242 the first call gives a
    // name ending in -4242-1, the next -4242-2.
    item.bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++count);
    item.values = {.id = app_id, .title = tray.tooltip, .active = tray.visible};
    item.pixmaps = g_variant_ref_sink(td::icon_pixmaps(tray.options.icon));
    // Both objects are exported before the name is requested, so a watcher told of the item can
    // read its properties at once. If the first export fails the second is not tried, so error is
    // set at most once.
    if (!g_dbus_connection_register_object(bus, td::kItemPath, td::item_interface(), &kItemVTable, &item,
                                           nullptr, &error) ||
        !g_dbus_connection_register_object(bus, td::kMenuPath, td::menu_interface(), &kMenuVTable, &item,
                                           nullptr, &error)) {
        spdlog::warn("the tray item could not be put on the session bus: {}", error->message);
        g_error_free(error);
        return false;
    }
    item.own_id =
        g_bus_own_name_on_connection(bus, item.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     on_name_acquired, on_name_lost, &item, nullptr);
    item.watch_id = g_bus_watch_name_on_connection(bus, td::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, &item, nullptr);
    return true;
}

void sni_tooltip_changed(TrayImpl& tray) {
    if (!tray.sni) return;
    // Stored even while unregistered, when no signal goes out, so a watcher that comes later reads
    // the current title.
    tray.sni->values.title = tray.tooltip;
    emit_item_signal(*tray.sni, "NewTitle");
    emit_item_signal(*tray.sni, "NewToolTip");
}

void sni_visibility_changed(TrayImpl& tray) {
    if (!tray.sni) return;
    tray.sni->values.active = tray.visible;
    // Unlike the title signals, which only prompt a host to read again, this one carries the new
    // value itself.
    emit_item_signal(*tray.sni, "NewStatus", g_variant_new("(s)", tray.visible ? "Active" : "Passive"));
}

}  // namespace shell::detail
