#!/usr/bin/env bash
# The whole road of a question on the real program: full-screen and region captures on the right
# monitor, the answer streamed into the overlay from a loopback stand-in of the AI, the overlay
# letting the pointer through while it is read, Escape cancelling a selection, a follow-up typed
# into the interactive overlay, and the toggle shortcut.
# Screenshots of each step land in $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"
shot() { import -window root "$shots/overlay-road-$1.png"; }

start_ai_standin

write_default_settings

PYTHON=$(pil_python) || fail "no python3 with PIL"

request_line() { sed -n "${1}p" "$AI_LOG"; }
# True when the window manager lists exactly this window (decimal id) among its clients.
in_client_list() {
    local id
    for id in $(xprop -root -notype _NET_CLIENT_LIST | sed -n 's/^[^#]*# //p' | tr -d ','); do
        [ $((id)) -eq "$1" ] && return 0
    done
    return 1
}
# A taskbar shows every client of the window manager that does not ask to be left out.
taskbar_entry() {
    in_client_list "$1" && ! xprop -id "$1" -notype _NET_WM_STATE | grep -qw _NET_WM_STATE_SKIP_TASKBAR
}
# The program's log says that n answers have come to their end.
answers_done() { [ "$(grep -cE 'ai request [0-9]+ done, ' "$LOG_FILE")" -ge "$1" ]; }
# Lines of light, neutral text in the answer area of the overlay's panel (below its header, left
# of the copy button) in a screenshot of the screen; $2 is the overlay's WxH+X+Y.
answer_lines() {
    "$PYTHON" - "$1" "$2" <<'PY'
import re, sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
_, _, x0, y0 = map(int, re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", sys.argv[2]).groups())
lines, inside = 0, False
for y in range(y0 + 44, y0 + 160):
    lit = False
    for x in range(x0 + 12, x0 + 330):
        r, g, b = image.getpixel((x, y))
        if min(r, g, b) > 170 and max(r, g, b) - min(r, g, b) < 40:
            lit = True
            break
    lines += lit and not inside
    inside = lit
print(lines)
PY
}
window_geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}'; }

start_program
OVERLAY=$(wait_window 15 "Varnex Overlay") || fail "no overlay window"
SELECTION=$(window_id "Varnex Auswahl")
MAIN=$(window_id Varnex)
[ -n "$OVERLAY" ] && [ -n "$SELECTION" ] && [ -n "$MAIN" ] || fail "windows: main=$MAIN overlay=$OVERLAY selection=$SELECTION"
# The main window has its entry: the list and the state are read right.
wait_for 10 taskbar_entry "$MAIN" || fail "main window $MAIN has no taskbar entry: $(xprop -root _NET_CLIENT_LIST)"
sleep 2

# Full screen on the right monitor: the overlay appears at its top right and streams the answer.
xdotool mousemove 2600 500
xdotool key ctrl+shift+1
wait_for 10 is_viewable "$OVERLAY" || fail "overlay not shown after ctrl+shift+1"
wait_for 10 at_least_requests 1 || fail "no AI request after ctrl+shift+1"
wait_for 15 answers_done 1 || fail "the first answer did not end"
taskbar_entry "$OVERLAY" && fail "the shown overlay has a taskbar entry: $(xprop -id "$OVERLAY" _NET_WM_STATE)"
geometry=$(window_geometry "$OVERLAY")
echo "overlay at $geometry; $(request_line 1)"
case $geometry in 428x*+3400+12) ;; *) fail "overlay not at the top right of the right monitor: $geometry" ;; esac
request_line 1 | grep -q "image 1568x882 " || fail "full-screen image: $(request_line 1)"
# The stand-in's answer: a heading, a sentence and two list items, four lines of light text. The
# page paints the last piece on its next frame, which may come after the request's log line.
answer_painted() {
    shot 1-fullscreen
    lines=$(answer_lines "$shots/overlay-road-1-fullscreen.png" "$geometry")
    [ "$lines" -ge 4 ]
}
wait_for 5 answer_painted || fail "the overlay's panel shows $lines lines of answer text"

# Reading: the pointer over the overlay reaches what lies below, and the overlay has not taken the
# keyboard from the window that had it.
xdotool mousemove 3600 200
sleep 0.5
! overlay_under_pointer || fail "the overlay in reading mode takes the pointer"
[ "$(xdotool getwindowfocus)" != "$OVERLAY" ] || fail "the overlay took the focus when it appeared"

# Region: the selection window covers the right monitor; a drag sends exactly that region.
xdotool key ctrl+shift+2
wait_for 10 is_viewable "$SELECTION" || fail "selection window not shown"
sleep 1
selection_geometry=$(window_geometry "$SELECTION")
[ "$selection_geometry" = "1920x1080+1920+0" ] || fail "selection window at $selection_geometry"
taskbar_entry "$SELECTION" && fail "the shown selection window has a taskbar entry: $(xprop -id "$SELECTION" _NET_WM_STATE)"
xdotool mousemove 2020 100 mousedown 1
xdotool mousemove 2200 250
xdotool mousemove 2420 400
sleep 0.3
shot 2-dragging
xdotool mouseup 1
wait_for 10 sh -c "! xwininfo -id $SELECTION | grep -q IsViewable" || fail "selection window stayed after the drag"
wait_for 10 at_least_requests 2 || fail "no AI request after the drag"
request_line 2 | grep -q "image 400x300 " || fail "region image: $(request_line 2)"
wait_for 15 answers_done 2 || fail "the region's answer did not end"
shot 3-region-answer

# Escape cancels a selection: the window goes, nothing is asked.
xdotool key ctrl+shift+2
wait_for 10 is_viewable "$SELECTION" || fail "selection window not shown the second time"
sleep 1
xdotool key Escape
wait_for 10 sh -c "! xwininfo -id $SELECTION | grep -q IsViewable" || fail "Escape did not end the selection"
sleep 1
[ "$(requests)" -eq 2 ] || fail "a cancelled selection asked the AI"
is_viewable "$OVERLAY" || fail "overlay gone after a cancelled selection"

# A follow-up typed into the interactive overlay is answered.
xdotool key ctrl+shift+Return
xdotool mousemove 3600 200
wait_for 5 overlay_under_pointer || fail "the interactive overlay lets the pointer through"
wait_for 5 sh -c "[ \"\$(xdotool getwindowfocus)\" = $OVERLAY ]" || fail "the interactive overlay has no focus"
xdotool type --delay 30 "Was steht dort noch?"
sleep 0.3
shot 4-typing
xdotool key Return
wait_for 10 at_least_requests 3 || fail "no AI request for the follow-up"
request_line 3 | grep -q 'image 400x300 last "Was steht dort noch?"' || fail "follow-up: $(request_line 3)"
wait_for 15 answers_done 3 || fail "the follow-up's answer did not end"
shot 5-follow-up

# The toggle shortcut hides and shows the overlay.
xdotool key ctrl+shift+space
wait_for 5 sh -c "! xwininfo -id $OVERLAY | grep -q IsViewable" || fail "ctrl+shift+space did not hide the overlay"
xdotool key ctrl+shift+space
wait_for 5 is_viewable "$OVERLAY" || fail "ctrl+shift+space did not show the overlay again"
sleep 1
shot 6-toggled

kill -0 "$PROGRAM_PID" || fail "program ended"
echo "overlay road e2e passed; screenshots in $shots"
