#pragma once
// The tray item and its menu as the desktop bus sees them (org.kde.StatusNotifierItem and
// com.canonical.dbusmenu): the values and the answers to method calls, apart from any connection.
// Every call comes from another program on the bus, so nothing here trusts its arguments.
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/icon.hpp"
#include "shell/tray.hpp"

namespace shell::detail::tray_dbus {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The most ids, property names or events one call may carry; the menu has a handful of each.
inline constexpr std::size_t kMaxListed = 64;

// The introspection of both interfaces (GDBus checks every call's signature against it).
GDBusInterfaceInfo* item_interface();
GDBusInterfaceInfo* menu_interface();

struct ItemValues {
    std::string id;
    std::string title;  // also the tooltip's title
    bool active = true;
};

// The icon as the item's a(iiay): ARGB32 in network byte order.
GVariant* icon_pixmaps(const varnex::manifest::RgbaImage& image);

// A floating value of the item's property, or nullptr for a name the item does not have.
GVariant* item_property(const ItemValues& item, GVariant* pixmaps, std::string_view name);
GVariant* menu_property(std::string_view name);

struct MenuAnswer {
    GVariant* reply = nullptr;  // floating; the reply's tuple, nullptr with an error
    std::string error;          // a D-Bus error name, empty on success
    std::string message;
    std::vector<std::size_t> clicked;  // indexes of the items the call chose, in call order
};

// A dbusmenu method call: the root has id 0, the items ids 1 to n in their order.
MenuAnswer menu_call(const std::vector<MenuItem>& items, std::uint32_t revision, std::string_view method,
                     GVariant* parameters);

}  // namespace shell::detail::tray_dbus
