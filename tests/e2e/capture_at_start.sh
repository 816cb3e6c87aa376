#!/usr/bin/env bash
# A region shortcut pressed the moment the program's windows exist, while their pages may still be
# loading: the press waits for the pages, the selection window shows the screenshot, and the
# region marked in it is asked about, as for any later press.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

start_ai_standin

write_default_settings

pressed() { grep -q "shortcut CommandOrControl+Shift+2 -> capture Region" "$LOG_FILE" 2>/dev/null; }

xdotool mousemove 2600 500
start_program
for _ in $(seq 600); do window_titled "Varnex Auswahl" && break; sleep 0.02; done
SELECTION=$(window_id "Varnex Auswahl")
[ -n "$SELECTION" ] || fail "no selection window"

# The shortcuts are registered right after the windows are made; a press before that reaches
# nobody, so it is pressed again until the program has seen one.
for _ in $(seq 20); do
    xdotool key ctrl+shift+2
    wait_for 1 pressed && break
done
pressed || fail "the program never saw the region shortcut"

wait_for 30 is_viewable "$SELECTION" || fail "the selection window of the first press never showed"
sleep 0.5
xdotool mousemove 2020 100 mousedown 1
xdotool mousemove 2200 250
xdotool mousemove 2420 400
sleep 0.2
xdotool mouseup 1
wait_for 20 at_least_requests 1 || fail "no AI request for the region of the first press"
sed -n 1p "$AI_LOG" | grep -q "image 400x300 " || fail "region image: $(sed -n 1p "$AI_LOG")"
grep -q "capture shortcut ignored" "$LOG_FILE" && fail "a press was ignored: $(grep 'capture shortcut ignored' "$LOG_FILE")"
kill -0 "$PROGRAM_PID" || fail "program ended"
echo "a region pressed at start was asked about: $(sed -n 1p "$AI_LOG" | cut -c1-120)"
