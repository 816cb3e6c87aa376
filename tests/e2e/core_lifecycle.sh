#!/usr/bin/env bash
# The real program under the desktop harness: tray icon in a tray host, the three windows, close
# hides "main", the tray's left click and a second start bring it back, "Beenden" ends with 0 and
# the next start restores the main window's size and position. A save that a kill interrupted
# leaves a temporary file, which the next start removes.
source "$(dirname "$0")/core_common.bash"

geometry() { xdotool getwindowgeometry "$1" | sed -n 's/^ *\(Position\|Geometry\): \([0-9x,]*\).*/\2/p' | tr '\n' ' '; }


start_tray_host
true &
ended=$!
wait "$ended"
mkdir -p "$DATA_DIR"
echo '{"partly' >"$DATA_DIR/settings.json.$ended-0.tmp"
echo 'not ours' >"$DATA_DIR/notes.tmp"
start_program
MAIN=$(wait_window 15 Varnex) || fail "no main window"
# The setup hook makes the overlay and the selection window after main is there.
OVERLAY=$(wait_window 10 "Varnex Overlay")
SELECTION=$(wait_window 10 "Varnex Auswahl")
[ -n "$OVERLAY" ] && [ -n "$SELECTION" ] || fail "windows: main=$MAIN overlay=$OVERLAY selection=$SELECTION"
wait_for 10 is_viewable "$MAIN" || fail "main window not shown"
[ "$(map_state "$OVERLAY")" = IsUnMapped ] || fail "overlay is visible"
[ "$(map_state "$SELECTION")" = IsUnMapped ] || fail "selection is visible"
has_tray_icon() { [ -n "$(tray_icon_id)" ]; }
wait_for 10 has_tray_icon || fail "no tray icon in the tray host"
[ ! -e "$DATA_DIR/settings.json.$ended-0.tmp" ] || fail "the interrupted save's temporary file is still there"
[ -e "$DATA_DIR/notes.tmp" ] || fail "a file that is not the program's was removed"
echo "started: main=$MAIN, overlay and selection hidden, tray icon embedded, stale temporary removed"

# A close request hides main; the program goes on.
close_by_keyboard "$MAIN" || fail "main did not take the focus"
wait_for 5 sh -c "! xwininfo -id $MAIN | grep -q IsViewable" || fail "close did not hide main"
sleep 0.5
kill -0 "$PROGRAM_PID" || fail "program ended on close"
echo "close hides main"

# The release of a left click on the tray icon shows it again.
xdotool mousemove --window "$(tray_icon_id)" 8 8 click 1
wait_for 5 is_viewable "$MAIN" || fail "tray click did not show main"
close_by_keyboard "$MAIN" || fail "main did not take the focus again"
wait_for 5 sh -c "! xwininfo -id $MAIN | grep -q IsViewable" || fail "second close did not hide main"

# A second start hands over and ends with 0; main comes forward. The time limit only stops a hang.
begin=$(date +%s%N)
timeout 30 "$PROGRAM" >"$TEST_HOME/second.out" 2>&1
rc=$?
elapsed=$((($(date +%s%N) - begin) / 1000000))
[ "$rc" -ne 124 ] || fail "second start did not end within 30 s"
[ "$rc" -eq 0 ] || fail "second start ended with $rc"
wait_for 5 is_viewable "$MAIN" || fail "second start did not show main"
mains=$(xdotool search --all --name '^Varnex$' | while read -r w; do
    xprop -id "$w" WM_CLASS | grep -q varnex && echo "$w"; done | wc -l)
[ "$mains" -eq 1 ] || fail "$mains main windows"
echo "second start: rc 0 after ${elapsed} ms, main shown"

# Place main, then "Beenden" from the tray menu.
xdotool windowsize --sync "$MAIN" 700 500
xdotool windowmove --sync "$MAIN" 300 200
sleep 0.5
before=$(geometry "$MAIN")
quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"
state=$DATA_DIR/.window-state.json
[ -f "$state" ] || fail "no $state"
python3 - "$state" <<'PY' || fail "window state: $(cat "$state")"
import json, sys
doc = json.load(open(sys.argv[1]))
assert list(doc) == ["main"], doc
main = doc["main"]
for key in ("width", "height", "x", "y", "maximized", "visible", "decorated", "fullscreen"):
    assert key in main, key
PY
echo "Beenden: rc 0, window state holds main only: $(cat "$state")"

# The next start restores size and position.
start_program
MAIN=$(wait_window 15 Varnex) || fail "no main window after restart"
wait_for 10 is_viewable "$MAIN" || fail "main not shown after restart"
sleep 0.5
after=$(geometry "$MAIN")
[ "$before" = "$after" ] || fail "restored geometry $after, was $before"
echo "restored: $after"
quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "second Beenden ended with $PROGRAM_RC"
echo PASS
