/*
 * Describes a tray icon and its menu to D-Bus: it supplies the two interface descriptions, the
 * property values and the answers to menu calls, all as GVariants. It holds no connection and
 * keeps no state but the parsed descriptions; the caller passes in the items and acts on the
 * MenuAnswer it gets back. Menu ids tie the functions together: 0 is the root and id n is items[n
 * - 1], so an id must pass known_id before it is used as an index. Values are mostly returned
 * floating, for the receiver to take over.
 */
#include "shell/linux/tray_dbus.hpp"

#include <optional>

namespace shell::detail::tray_dbus {

namespace {

// Each property here has its value in item_property, with the same type; a change to one needs the
// same change in the other.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// menu_property answers these properties and menu_call these methods. The format strings there
// unpack and build exactly the signatures given here, so the two must change together.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* parse_interface(const char* xml) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    return node->interfaces[0];  // the node stays for the process, so does its interface
}

constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// A refusal carries an error name and a message but no reply, and no clicks.
MenuAnswer refuse(std::string message) {
    return {.error = kInvalidArgs, .message = std::move(message)};
}

// dbusmenu labels mark a mnemonic with an underscore; a label's own underscores are doubled.
std::string menu_label(std::string_view text) {
    // "save_as" becomes "save__as". Working byte by byte is fine for UTF-8, where no byte of a
    // longer character equals an underscore.
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

// The requested names as a list to match against; empty means every property.
std::optional<std::vector<std::string>> requested_names(GVariant* names) {
    // Bounds the work one call can ask for. The refusal is nullopt and not an empty list, since an
    // empty list would ask for everything.
    if (g_variant_n_children(names) > kMaxListed) return std::nullopt;
    std::vector<std::string> wanted;
    GVariantIter iter;
    // "&s" only lends the string held by the variant; the vector stores copies, so callers may
    // release names before they use the result.
    const char* name = nullptr;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &name)) wanted.emplace_back(name);
    return wanted;
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
    if (names.empty()) return true;
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

// The upper bound is inclusive because the root takes id 0: with three items the ids 0 to 3 are
// known, while -1 and 4 are not.
bool known_id(const std::vector<MenuItem>& items, std::int32_t id) {
    return id >= 0 && static_cast<std::size_t>(id) <= items.size();
}

// a{sv} of menu entry `id` (0 is the root).
GVariant* entry_properties(const std::vector<MenuItem>& items, std::int32_t id,
                           const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Each value arrives floating. The builder takes over a wanted one; an unwanted one has no
    // taker, so it is sunk and released at once to avoid a leak.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name))
            g_variant_builder_add(&props, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (id == 0) {
        add("children-display", g_variant_new_string("submenu"));
    } else {
        // Ids count from 1 and the vector from 0. The id is not checked here, so callers must have
        // passed it through known_id.
        const auto& item = items[static_cast<std::size_t>(id) - 1];
        add("type", g_variant_new_string("standard"));
        add("label", g_variant_new_string(menu_label(item.text).c_str()));
        add("enabled", g_variant_new_boolean(item.enabled));
        add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

// (ia{sv}av) of entry `id`, with the items under the root unless the depth is 0.
GVariant* layout(const std::vector<MenuItem>& items, std::int32_t id, std::int32_t depth,
                 const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The menu has a single level, so any depth but 0, a negative one included, gives all the
    // items. With two items, the root lists the entries 1 and 2, while asking for entry 2 gives
    // that entry alone with no children.
    if (id == 0 && depth != 0) {
        for (std::size_t i = 1; i <= items.size(); ++i) {
            const auto child = static_cast<std::int32_t>(i);
            // An item has no submenu, but the layout type still requires a child list, so each
            // gets an empty one.
            GVariantBuilder none;
            g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
            g_variant_builder_add(&children, "v",
                                  g_variant_new("(i@a{sv}@av)", child, entry_properties(items, child, names),
                                                g_variant_builder_end(&none)));
        }
    }
    // The "@" places take finished variants and absorb their floating references, so nothing is
    // left to release here.
    return g_variant_new("(i@a{sv}@av)", id, entry_properties(items, id, names),
                         g_variant_builder_end(&children));
}

// One event on one entry: a click on an enabled item chooses it; other events are notices.
bool take_event(const std::vector<MenuItem>& items, std::int32_t id, std::string_view event,
                MenuAnswer& answer) {
    // The result says whether the entry exists, not whether something was chosen: a click on a
    // disabled item returns true and records nothing.
    if (!known_id(items, id)) return false;
    // The test id > 0 comes before the indexing, as the root has no item behind it. A click on
    // entry 3 records index 2.
    if (event == "clicked" && id > 0 && items[static_cast<std::size_t>(id) - 1].enabled)
        answer.clicked.push_back(static_cast<std::size_t>(id) - 1);
    return true;
}

// The explicit type lets an empty list still come out as a valid "ai".
GVariant* int_list(const std::vector<std::int32_t>& values) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("ai"));
    for (auto v : values) g_variant_builder_add(&list, "i", v);
    return g_variant_builder_end(&list);
}

}  // namespace

// Parsed on the first call only; later calls return the same pointer.
GDBusInterfaceInfo* item_interface() {
    static GDBusInterfaceInfo* info = parse_interface(kItemXml);
    return info;
}

GDBusInterfaceInfo* menu_interface() {
    static GDBusInterfaceInfo* info = parse_interface(kMenuXml);
    return info;
}

// Reorders each pixel from R, G, B, A to A, R, G, B, the byte order StatusNotifierItem hosts
// expect: 10, 20, 30, 255 becomes 255, 10, 20, 30. The result is a list with one size of the icon,
// or none.
GVariant* icon_pixmaps(const varnex::manifest::RgbaImage& image) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // The cast comes before the multiplication, so the product is computed in std::size_t.
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    // An empty image, or one whose buffer does not match its size, yields an empty list, so the
    // loop cannot read past the buffer.
    if (pixels > 0 && image.rgba.size() == pixels * 4) {
        std::vector<std::uint8_t> argb(pixels * 4);
        for (std::size_t i = 0; i < pixels; ++i) {
            argb[i * 4] = image.rgba[i * 4 + 3];
            argb[i * 4 + 1] = image.rgba[i * 4];
            argb[i * 4 + 2] = image.rgba[i * 4 + 1];
            argb[i * 4 + 3] = image.rgba[i * 4 + 2];
        }
        // GLib copies the bytes into the variant, so argb may go out of scope.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<std::int32_t>(image.width),
                              static_cast<std::int32_t>(image.height), bytes);
    }
    return g_variant_builder_end(&list);
}

// Returns the value of one property of the item, or null for a name that the interface does not
// have.
GVariant* item_property(const ItemValues& item, GVariant* pixmaps, std::string_view name) {
    auto no_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(item.id.c_str());
    if (name == "Title") return g_variant_new_string(item.title.c_str());
    if (name == "Status") return g_variant_new_string(item.active ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    // The pixmaps are built once by the caller and lent here, so a new reference is handed out;
    // the other values are made afresh and floating.
    if (name == "IconPixmap") return g_variant_ref(pixmaps);
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item.title.c_str(), "");
    // False tells the host that the item takes activation itself and is not merely a menu to open.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

// These values are the same for every menu; an unknown name gives null, as in item_property.
GVariant* menu_property(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// Answers one dbusmenu call from the items alone. It runs no handler: clicks come back as item
// indices in the answer, for the caller to act on. An answer has either a reply or an error. The
// parameters must have the signature that kMenuXml gives for the method, since they are unpacked
// without a type check.
MenuAnswer menu_call(const std::vector<MenuItem>& items, std::uint32_t revision, std::string_view method,
                     GVariant* parameters) {
    if (method == "GetLayout") {
        std::int32_t parent = 0, depth = 0;
        GVariant* names = nullptr;
        // The "@" form hands out a reference of its own, which must be released on each path, the
        // refusals included.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        auto wanted_names = requested_names(names);
        g_variant_unref(names);
        if (!wanted_names) return refuse("too many property names");
        if (!known_id(items, parent)) return refuse("no such menu entry");
        // The revision is passed through from the caller, who must raise it when the layout
        // changes for clients to notice.
        return {.reply =
                    g_variant_new("(u@(ia{sv}av))", revision, layout(items, parent, depth, *wanted_names))};
    }
    if (method == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        auto wanted_names = requested_names(names);
        g_variant_unref(names);
        std::size_t count = 0;
        // This array lies inside ids and is not a copy, so ids may be released only after the last
        // read of it.
        const auto* id_values =
            static_cast<const std::int32_t*>(g_variant_get_fixed_array(ids, &count, sizeof(std::int32_t)));
        if (!wanted_names || count > kMaxListed) {
            g_variant_unref(ids);
            return refuse("too many ids or property names");
        }
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
        for (std::size_t i = 0; i < count; ++i) {
            // An unknown id is left out of the list, and the known ones are still answered.
            if (!known_id(items, id_values[i])) continue;
            g_variant_builder_add(&list, "(i@a{sv})", id_values[i],
                                  entry_properties(items, id_values[i], *wanted_names));
        }
        g_variant_unref(ids);
        return {.reply = g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&list))};
    }
    if (method == "GetProperty") {
        std::int32_t id = 0;
        const char* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        if (!known_id(items, id)) return refuse("no such menu entry");
        // The empty list of names asks for all properties, from which the one is then picked. The
        // floating result is sunk so that it can be released below.
        GVariant* props = g_variant_ref_sink(entry_properties(items, id, {}));
        // The lookup returns a reference of its own, so the value outlives props.
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
        // Also the answer for a property that only other entries have, such as "label" on the
        // root.
        if (!value) return refuse("no such property");
        MenuAnswer answer{.reply = g_variant_new("(v)", value)};
        g_variant_unref(value);
        return answer;
    }
    if (method == "Event") {
        std::int32_t id = 0;
        const char* event = nullptr;
        // The event's data and timestamp are skipped with null pointers, as nothing here depends
        // on them.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        MenuAnswer answer;
        if (!take_event(items, id, event, answer)) return refuse("no such menu entry");
        answer.reply = g_variant_new("()");
        return answer;
    }
    if (method == "EventGroup") {
        GVariant* events = g_variant_get_child_value(parameters, 0);
        const std::size_t count = g_variant_n_children(events);
        if (count > kMaxListed) {
            g_variant_unref(events);
            return refuse("too many events");
        }
        MenuAnswer answer;
        std::vector<std::int32_t> unknown;
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t id = 0;
            const char* event = nullptr;
            g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
            if (!take_event(items, id, event, answer)) unknown.push_back(id);
        }
        g_variant_unref(events);
        // The group fails only when it has events and all their ids are unknown. With three items,
        // events for 1 and 9 succeed and report 9 as an error, an event for 9 alone is refused,
        // and an empty group succeeds.
        if (count > 0 && unknown.size() == count) return refuse("no such menu entry");
        answer.reply = g_variant_new("(@ai)", int_list(unknown));
        return answer;
    }
    if (method == "AboutToShow") {
        std::int32_t id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!known_id(items, id)) return refuse("no such menu entry");
        // Showing an entry changes nothing in the menu, so no client needs to fetch the layout
        // again.
        return {.reply = g_variant_new("(b)", FALSE)};
    }
    if (method == "AboutToShowGroup") {
        GVariant* ids = g_variant_get_child_value(parameters, 0);
        std::size_t count = 0;
        const auto* id_values =
            static_cast<const std::int32_t*>(g_variant_get_fixed_array(ids, &count, sizeof(std::int32_t)));
        if (count > kMaxListed) {
            g_variant_unref(ids);
            return refuse("too many ids");
        }
        std::vector<std::int32_t> unknown;
        for (std::size_t i = 0; i < count; ++i)
            if (!known_id(items, id_values[i])) unknown.push_back(id_values[i]);
        g_variant_unref(ids);
        // No entry needs an update, so the first list is empty. Unlike in EventGroup, a call with
        // only unknown ids still gets a reply that lists them.
        return {.reply = g_variant_new("(@ai@ai)", int_list({}), int_list(unknown))};
    }
    return {.error = "org.freedesktop.DBus.Error.UnknownMethod", .message = "no such method"};
}

}  // namespace shell::detail::tray_dbus
