#!/usr/bin/env bash
# The settings shortcuts in the real program: a corrupt settings.json turns into four registration
# failures and is byte-identical after "Beenden"; without a settings file the defaults are
# registered, ctrl+shift+1 starts a full-screen capture and ctrl+shift+space hides the overlay it showed.
source "$(dirname "$0")/core_common.bash"


log_has() { grep -qF -- "$1" "$TEST_HOME/program.out"; }

wait_main() {
    wait_for 15 window_titled Varnex || fail "no main window"
    has_tray_icon() { [ -n "$(tray_icon_id)" ]; }
    wait_for 10 has_tray_icon || fail "no tray icon in the tray host"
}

start_tray_host

# 1. A settings file that is not JSON: four failures naming it, and the file stays as it was.
mkdir -p "$DATA_DIR"
printf '{"settings": {"shortcuts": {"fullscreen": "Ctrl+Shift+1",, }' >"$DATA_DIR/settings.json"
cp "$DATA_DIR/settings.json" "$TEST_HOME/settings.before"
start_program
wait_main
for row in fullscreen region toggleOverlay interact; do
    wait_for 10 log_has "shortcut $row not registered: Einstellungen nicht lesbar: $DATA_DIR/settings.json: " ||
        fail "no failure for $row: $(grep shortcuts "$TEST_HOME/program.out")"
done
grep -F "shortcut fullscreen not registered" "$TEST_HOME/program.out" | grep -q ' at line 1 column ' ||
    fail "the JSON error has no line and column"
sleep 1
quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"
cmp -s "$DATA_DIR/settings.json" "$TEST_HOME/settings.before" || fail "settings.json changed: $(cat "$DATA_DIR/settings.json")"
echo "corrupt settings: four failures, file byte-identical after Beenden"

# 2. No settings file: the defaults; presses reach the capture flow and the overlay.
rm -f "$DATA_DIR/settings.json"
: >"$TEST_HOME/program.out"
start_program
wait_main
sleep 2
log_has "not registered" && fail "registration failed: $(grep 'not registered' "$TEST_HOME/program.out")"
xdotool key ctrl+shift+1
wait_for 10 log_has "shortcut CommandOrControl+Shift+1 -> capture Fullscreen" || fail "no capture line"
wait_for 10 grep -qE '\[varnex_lib::capture\] capture 1 ' "$TEST_HOME/program.out" ||
    fail "no capture ran: $(grep capture "$TEST_HOME/program.out")"
echo "ctrl+shift+1: $(grep -m1 -F 'capture Fullscreen' "$TEST_HOME/program.out")"
# The capture brings up the overlay; the toggle shortcut, sent to the overlay's page, hides it.
OVERLAY=$(window_id "Varnex Overlay")
[ -n "$OVERLAY" ] || fail "no overlay window"
wait_for 10 is_viewable "$OVERLAY" || fail "the capture did not show the overlay"
xdotool key ctrl+shift+space
wait_for 10 log_has "shortcut CommandOrControl+Shift+Space -> overlay://toggle" || fail "no toggle line"
wait_for 10 sh -c "! xwininfo -id $OVERLAY | grep -q IsViewable" || fail "the toggle did not reach the overlay"
echo "ctrl+shift+space: the overlay hid on overlay://toggle"
# The main page's first start wrote the defaults through the store, in the writer's layout.
python3 - "$DATA_DIR/settings.json" <<'PY' || fail "settings.json after the first start: $(cat "$DATA_DIR/settings.json")"
import json, sys
raw = open(sys.argv[1], "rb").read()
assert raw.startswith(b'{\n  "settings": {\n    "activeTemplateId"'), raw[:60]
assert raw.endswith(b"\n}") and not raw.endswith(b"\n}\n"), raw[-10:]
assert json.loads(raw)["settings"]["shortcuts"]["fullscreen"] == "CommandOrControl+Shift+1"
PY
echo "first start: the defaults written in the store layout"
quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"
echo PASS
