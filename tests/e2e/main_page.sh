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

# click X Y: a left click at page coordinates of the main window (the page fills it).
click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; sleep 0.4; }

shot() { import -window "$MAIN" "$SHOTS/$1.png"; }

PYTHON=$(pil_python) || fail "no python3 with PIL"

logged() { grep -q -- "$1" "$LOG_FILE"; }
count_logged() { grep -c -- "$1" "$LOG_FILE"; }

# The alerts on the page, counted in a screenshot of the main window: the tops of the boxes in
# their tint, down two columns just inside their left and right edges (red text elsewhere on the
# page does not span both).
alert_boxes() {
    import -window "$MAIN" "$TEST_HOME/alerts.png" 2>/dev/null || { echo 0; return; }
    "$PYTHON" - "$TEST_HOME/alerts.png" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
boxes, inside = 0, False
for y in range(image.size[1]):
    tinted = all(r > g + 15 and r > b + 15
                 for r, g, b in (image.getpixel((25, y)), image.getpixel((image.size[0] - 25, y))))
    boxes += tinted and not inside
    inside = tinted
print(boxes)
PY
}
shortcut_failures() { grep -c "not registered" "$LOG_FILE"; }
# Each shortcut that the damaged file keeps from registering has its alert; the settings' own
# alert comes on top of those.
unreadable_alert_shown() {
    local failures
    failures=$(shortcut_failures)
    [ "$failures" -gt 0 ] && [ "$(alert_boxes)" -eq $((failures + 1)) ]
}

# A region capture started by a shortcut: its selection comes up and Escape ends it.
cancel_selection() {
    wait_for 10 logged "selection $1 shown on" || fail "the selection of capture $1 was not shown"
    xdotool key Escape
    wait_for 10 logged "selection $1 ended: " || fail "Escape did not end selection $1"
    # The window holds the keyboard until it is hidden, which comes just after the end.
    wait_for 10 sh -c "! xdotool search --onlyvisible --name '^Varnex Auswahl\$' >/dev/null" ||
        fail "the selection window of capture $1 stayed"
}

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
xdotool key --clearmodifiers ctrl+shift+2
wait_for 10 logged "shortcut CommandOrControl+Shift+2 -> capture Region" ||
    fail "the region shortcut did not start a capture before the change"
cancel_selection 1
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
# "Speichern" is enabled once the page has the outcome of the new combination's check.
wait_for 10 logged "shortcut probe CommandOrControl+Alt+R: " || fail "the changed shortcut was not checked"
saved() {
    click 445 497 # "Speichern"
    grep -q '"region": "CommandOrControl+Alt+R"' "$SETTINGS"
}
wait_for 10 saved || fail "the changed shortcut was not saved"
wait_for 10 logged "shortcuts applied" || fail "shortcuts not applied after the save"
xdotool key Escape
sleep 0.5
shot page-after-save

xdotool key --clearmodifiers ctrl+alt+r
wait_for 5 logged "shortcut CommandOrControl+Alt+R -> capture Region" || fail "the new shortcut did not start a capture"
# Escape reaches the selection only once the selection window is up.
cancel_selection 2
# The old combination, then the new one: the program takes key presses in order, so once the new
# one's capture is logged, a capture of the old one would be logged before it.
old=$(count_logged "shortcut CommandOrControl+Shift+2 -> capture")
new=$(count_logged "shortcut CommandOrControl+Alt+R -> capture")
xdotool key --clearmodifiers ctrl+shift+2
xdotool key --clearmodifiers ctrl+alt+r
wait_for 5 sh -c "[ \$(grep -c -- 'shortcut CommandOrControl+Alt+R -> capture' '$LOG_FILE') -gt $new ]" ||
    fail "the new shortcut did not start a capture after the old one was pressed"
[ "$(count_logged "shortcut CommandOrControl+Shift+2 -> capture")" -eq "$old" ] || fail "the old shortcut still starts a capture"
cancel_selection 3
echo "the saved shortcut works at once and the old one is free"

quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"

# ---- a damaged settings.json: the alert, and the file keeps its bytes through "Beenden"
printf '{"settings": {"version": 1, kaputt' >"$SETTINGS"
cp "$SETTINGS" "$TEST_HOME/damaged.json"
start_program
wait_for 20 main_window || fail "no main window with damaged settings"
# Tall enough for every alert: the unreadable one and one per shortcut that could not be registered.
xdotool windowsize --sync "$MAIN" 640 1000
xdotool windowmove --sync "$MAIN" 100 20
wait_for 20 unreadable_alert_shown || fail "no unreadable alert: $(alert_boxes) alerts, $(shortcut_failures) shortcut failures"
shot page-unreadable
quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"
cmp "$TEST_HOME/damaged.json" "$SETTINGS" || fail "the damaged settings.json was changed"
echo "a damaged settings.json keeps its bytes"
echo "main page e2e passed"
