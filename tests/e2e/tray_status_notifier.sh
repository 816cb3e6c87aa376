#!/usr/bin/env bash
# The tray on a desktop whose tray is a StatusNotifierWatcher on the session bus: the program
# registers its item while a watcher is there and shows the XEmbed icon in the tray host while there
# is none, following the watcher as it goes and comes back. A host reads the item's properties and
# menu; Activate (the host's left click) shows the main window; the menu's "Beenden" ends with 0.
source "$(dirname "$0")/core_common.bash"

GI_PYTHON=
for candidate in python3 /usr/bin/python3; do
    "$candidate" -c 'from gi.repository import Gio' 2>/dev/null && GI_PYTHON=$candidate && break
done
if [ -z "$GI_PYTHON" ]; then
    echo "SKIP: no Python with GObject introspection (python3-gi)" >&2
    exit 77
fi
HOST="$GI_PYTHON $(dirname "$0")/sni_host.py"
REGISTERED=$TEST_HOME/registered

watcher_on_bus() {
    dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
start_watcher() {
    $HOST watcher "$REGISTERED" 2>>"$TEST_HOME/watcher.err" &
    WATCHER_PID=$!
    STARTED_PIDS+=($WATCHER_PID)
    wait_for 10 watcher_on_bus || fail "the watcher stand-in did not start: $(cat "$TEST_HOME/watcher.err")"
}
stop_watcher() {
    kill "$WATCHER_PID"
    wait "$WATCHER_PID" 2>/dev/null
    wait_for 5 sh -c '! dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher | grep -q true' ||
        fail "the watcher stand-in did not leave the bus"
}
registered() { [ -s "$REGISTERED" ]; }
xembed_icon_shown() {
    local icon
    icon=$(tray_icon_id)
    [ -n "$icon" ] && is_viewable "$icon"
}
no_xembed_icon() { ! xembed_icon_shown; }

start_tray_host
start_watcher
start_program
wait_for 20 registered || fail "the program did not register a tray item with the watcher"
read -r NAME OBJECT <"$REGISTERED"
echo "registered: $NAME $OBJECT"

info=$($HOST inspect "$NAME" "$OBJECT") || fail "the host could not read the item"
echo "item: ${info:0:400}"
python3 - "$info" <<'PY' || fail "the item as the host reads it: $info"
import json, sys
item = json.loads(sys.argv[1])
assert item["Title"] == "Varnex", item["Title"]
assert item["ToolTip"] == ["", 0, "Varnex", ""], item["ToolTip"]
assert item["Status"] == "Active" and item["ItemIsMenu"] is False, item
assert item["menu"] == [{"type": "standard", "label": "Öffnen", "enabled": True, "visible": True},
                        {"type": "standard", "label": "Beenden", "enabled": True, "visible": True}], item["menu"]
assert item["menu_root"] == {"children-display": "submenu"} and item["menu_version"] == 3, item
pixmaps = item["IconPixmap"]
assert pixmaps and all(p["bytes"] == p["width"] * p["height"] * 4 and p["width"] >= 16 for p in pixmaps), pixmaps
# The icon's indigo square (#4f46e5), opaque, with alpha first.
a, r, g, b = pixmaps[0]["argb_left"]
assert a >= 240 and abs(r - 0x4f) < 24 and abs(g - 0x46) < 24 and abs(b - 0xe5) < 24, pixmaps[0]
PY
sleep 1
no_xembed_icon || fail "the XEmbed icon shows as well as the registered item"
echo "properties, icon and menu as the host reads them; no XEmbed icon beside the item"

MAIN=$(wait_window 15 Varnex) || fail "no main window"
wait_for 10 is_viewable "$MAIN" || fail "main window not shown"
close_by_keyboard "$MAIN" || fail "main did not take the focus"
wait_for 5 sh -c "! xwininfo -id $MAIN | grep -q IsViewable" || fail "close did not hide main"
$HOST activate "$NAME" "$OBJECT" || fail "Activate failed"
wait_for 5 is_viewable "$MAIN" || fail "Activate did not show the main window"
echo "Activate shows the main window"

# The watcher goes: the XEmbed icon takes over. It comes back: the item registers again.
stop_watcher
wait_for 10 xembed_icon_shown || fail "no XEmbed icon after the watcher went"
echo "watcher gone: XEmbed icon in the tray host"
start_watcher
wait_for 10 registered || fail "the item did not register with the watcher that came back"
wait_for 10 no_xembed_icon || fail "the XEmbed icon stays beside the item registered again"
read -r NAME OBJECT <"$REGISTERED"
echo "watcher back: registered again as $NAME $OBJECT, XEmbed icon gone"

$HOST click "$NAME" "$OBJECT" Beenden || fail "the host's click on Beenden failed"
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden from the item's menu ended with $PROGRAM_RC"
echo "Beenden from the item's menu: rc 0"
echo PASS
