#!/usr/bin/python3
"""A stand-in for a desktop's StatusNotifierWatcher and its host, on the harness's session bus.

  sni_host.py watcher FILE      serves org.kde.StatusNotifierWatcher until ended; each item that
                                registers adds a line "<bus name> <object path>" to FILE
  sni_host.py inspect NAME PATH prints the item's properties and its menu layout as JSON
  sni_host.py activate NAME PATH
                                calls Activate, as a host does on a left click
  sni_host.py click NAME PATH LABEL
                                sends "clicked" for the menu entry with that label
"""
import json
import signal
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""


def watcher(path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []
    open(path, "w").close()

    def call(connection, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # A name, or an object path on the caller's connection.
            name, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items.append(f"{name}{obj}")
            with open(path, "a") as f:
                f.write(f"{name} {obj}\n")
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (f"{name}{obj}",)))
        invocation.return_value(None)

    def get(_c, _s, _p, _i, prop):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[prop]

    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, call, get, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None,
                                   lambda *_: (print("watcher lost its name", file=sys.stderr), loop.quit()))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


def proxy_call(name, path, iface, method, args, signature=None):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync(name, path, iface, method, GLib.Variant(signature, args) if signature else None,
                          None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack() if reply else None


def layout(name, menu):
    revision, root = proxy_call(name, menu, MENU, "GetLayout", (0, -1, []), "(iias)")
    return root


def inspect(name, path):
    props = proxy_call(name, path, "org.freedesktop.DBus.Properties", "GetAll", (ITEM,), "(s)")[0]
    pixmaps = props["IconPixmap"]
    out = {k: props[k] for k in ("Id", "Title", "Status", "Category", "ItemIsMenu", "Menu", "ToolTip")}
    out["ToolTip"] = [props["ToolTip"][0], len(props["ToolTip"][1]), props["ToolTip"][2], props["ToolTip"][3]]
    out["IconPixmap"] = []
    for w, h, data in pixmaps:
        data = bytes(data)
        # A pixel on the rounded square left of the spark: its colour in ARGB order.
        at = ((h // 2) * w + w * 15 // 100) * 4
        out["IconPixmap"].append({"width": w, "height": h, "bytes": len(data), "argb_left": list(data[at:at + 4])})
    root = layout(name, props["Menu"])
    out["menu_root"] = dict(root[1])
    out["menu"] = [dict(child[1]) for child in root[2]]
    out["menu_version"] = proxy_call(name, props["Menu"], "org.freedesktop.DBus.Properties", "Get",
                                     (MENU, "Version"), "(ss)")[0]
    print(json.dumps(out, ensure_ascii=False))


def click(name, path, label):
    menu = proxy_call(name, path, "org.freedesktop.DBus.Properties", "Get", (ITEM, "Menu"), "(ss)")[0]
    ids = [child[0] for child in layout(name, menu)[2] if dict(child[1]).get("label") == label]
    if len(ids) != 1:
        sys.exit(f"no single menu entry {label!r}")
    proxy_call(name, menu, MENU, "Event", (ids[0], "clicked", GLib.Variant("i", 0), 0), "(isvu)")


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "watcher":
        watcher(*args)
    elif mode == "inspect":
        inspect(*args)
    elif mode == "activate":
        proxy_call(args[0], args[1], ITEM, "Activate", (0, 0), "(ii)")
    elif mode == "click":
        click(*args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
