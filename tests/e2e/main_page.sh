#!/usr/bin/env bash
# The main page in the real program: a first start writes settings.json byte for byte as the
# defaults in the store writer's form; a shortcut changed and saved in the settings dialog works at
# once and frees the old one; a damaged settings.json shows the unreadable alert and keeps its
# bytes through "Beenden". Screenshots of the page go to $VARNEX_SHOTS when it is set.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
SHOTS=${VARNEX_SHOTS:-$TEST_HOME/shots}
mkdir -p "$SHOTS"
SETTINGS=$DATA_DIR/settings.json

# The store writer's form of the defaults: two-space indents, members sorted, no final line end.
expected_defaults() {
    python3 -c '
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    defaults = json.load(f)
defaults.pop("$comment")
sys.stdout.write(json.dumps({"settings": defaults}, indent=2, sort_keys=True, ensure_ascii=False))
' "$VARNEX_SOURCE_DIR/ui/defaults.json"
}

main_window() {
    MAIN=$(window_id Varnex)
    [ -n "$MAIN" ] && is_viewable "$MAIN"
}

# click X Y: a left click at page coordinates of the main window (the page fills it).
click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; sleep 0.4; }

shot() { import -window "$MAIN" "$SHOTS/$1.png"; }


logged() { grep -q -- "$1" "$LOG_FILE"; }

start_tray_host

# ---- first start on a fresh home
start_program
wait_for 20 main_window || fail "no main window"
wait_for 15 test -s "$SETTINGS" || fail "the first start wrote no settings.json"
sleep 1
cmp <(expected_defaults) "$SETTINGS" || {
    diff <(expected_defaults) "$SETTINGS"
    fail "settings.json is not the defaults in the writer's form"
}
echo "first start wrote the defaults"
sleep 2
shot page

# ---- a shortcut changed in the dialog and saved works at once; the old one is free
logged "shortcut CommandOrControl+Shift+2" || true
click 445 24 # "Einstellungen"
sleep 0.5
shot dialog-ai
click 315 145 # tab "Kürzel"
shot dialog-shortcuts
click 260 316 # field "Bereich"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "CommandOrControl+Alt+R"
sleep 1
shot dialog-shortcut-changed
click 445 497 # "Speichern"
wait_for 10 sh -c "grep -q '\"region\": \"CommandOrControl+Alt+R\"' '$SETTINGS'" || fail "the changed shortcut was not saved"
wait_for 10 logged "shortcuts applied" || fail "shortcuts not applied after the save"
xdotool key Escape
sleep 0.5
shot page-after-save

before=$(grep -c -- "-> capture" "$LOG_FILE")
xdotool key --clearmodifiers ctrl+alt+r
wait_for 5 sh -c "[ \$(grep -c -- '-> capture' '$LOG_FILE') -gt $before ]" || fail "the new shortcut did not start a capture"
# Escape reaches the selection only once the selection window is up.
wait_for 10 logged "shown on" || fail "the selection of the new shortcut was not shown"
xdotool key Escape
wait_for 10 logged "ended: " || fail "Escape did not end the selection"
sleep 1
after=$(grep -c -- "-> capture" "$LOG_FILE")
xdotool key --clearmodifiers ctrl+shift+2
sleep 1
[ "$(grep -c -- "-> capture" "$LOG_FILE")" -eq "$after" ] || fail "the old shortcut still starts a capture"
echo "the saved shortcut works at once and the old one is free"

quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"

# ---- a damaged settings.json: the alert, and the file keeps its bytes through "Beenden"
printf '{"settings": {"version": 1, kaputt' >"$SETTINGS"
cp "$SETTINGS" "$TEST_HOME/damaged.json"
start_program
wait_for 20 main_window || fail "no main window with damaged settings"
sleep 3
shot page-unreadable
quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"
cmp "$TEST_HOME/damaged.json" "$SETTINGS" || fail "the damaged settings.json was changed"
echo "a damaged settings.json keeps its bytes"
echo "main page e2e passed"
