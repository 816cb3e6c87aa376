#!/usr/bin/env bash
# On the desktop's window manager: the overlay with its answer stays on screen above a focused
# full-screen window (a video, a slide show), also after that window is focused again and above
# one made while the answer is shown, without taking the keyboard from it while it is read; it
# floats where the program put it (no window manager's layout takes it in, nothing is laid out
# anew, not among the windows it manages, never named active); interactive mode takes the keyboard and gives it
# back to the full-screen window. On the left monitor, the one that every window manager of the
# harness draws (see selection_covers_monitor.sh).
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/placement_common.bash"

start_ai_standin
write_default_settings
start_program
OVERLAY=$(wait_window 30 "Varnex Overlay") || fail "no overlay window"
hide_main_window
sleep 1

green=00aa00 blue=0000cc
xdotool mousemove 700 500
start_test_window VIDEO --fullscreen 0 0 1920 1080 $green "Video"
activate "$VIDEO" || fail "the full-screen window did not get the focus"
video_geometry=$(geometry "$VIDEO")
echo "full-screen window at $video_geometry: $(xprop -id "$VIDEO" _NET_WM_STATE)"

# The answer's text in the panel, below its header (set once the overlay is placed): where the
# overlay is on screen it covers the full-screen window there (a translucent panel tints it,
# which is not the window's own colour).
answer_area=
# overlay_shown WHEN COLOUR: the overlay is mapped and the screen shows it above the window of
# that colour.
overlay_shown() {
    local share
    is_viewable "$OVERLAY" || fail "$1: the overlay is not mapped ($(map_state "$OVERLAY"))"
    for _ in $(seq 40); do
        import -window root "$TEST_HOME/shot.png"
        share=$(colour_share "$TEST_HOME/shot.png" "$answer_area" "$2")
        ((share < 5)) && break
        sleep 0.25
    done
    cp "$TEST_HOME/shot.png" "$VARNEX_BINARY_DIR/e2e-screenshots/wm-$WM-overlay-$3.png" 2>/dev/null
    ((share < 5)) || fail "$1: the full-screen window lies over the overlay ($share % of its answer area show the window)"
    echo "$1: the overlay shows above the full-screen window"
}
mkdir -p "$VARNEX_BINARY_DIR/e2e-screenshots"

xdotool mousemove 700 500 key ctrl+shift+1
wait_for 15 sh -c "grep -q 'ai request 1 done' '$LOG_FILE'" || fail "no answer"
wait_for 5 is_viewable "$OVERLAY" || fail "the overlay was not shown"
IFS='x+' read -r ow oh ox oy <<<"$(geometry "$OVERLAY")"
answer_area=$((ox + 40)),$((oy + 48)),340,100
overlay_shown "with the answer" $green answer

# Reading: the keyboard stays where it was, and the overlay floats.
focus_in "$VIDEO" || fail "the overlay took the focus from the full-screen window: it is in $(xdotool getwindowfocus getwindowname)"
[ "$(xdotool getactivewindow 2>/dev/null)" != "$OVERLAY" ] || fail "the overlay is named the active window in reading mode"
in_client_list "$OVERLAY" && fail "the window manager took the overlay in: $(xprop -root _NET_CLIENT_LIST)"
# 12 pixels in from the top right corner of the monitor's work area, below a panel at the top.
((ow == 428 && ox == 1480 && oy >= 12 && oy <= 12 + 80)) ||
    fail "the overlay is at $(geometry "$OVERLAY"), not where the program placed it (428 wide at 1480,12 or below a top panel)"
[ "$(geometry "$VIDEO")" = "$video_geometry" ] ||
    fail "the full-screen window moved from $video_geometry to $(geometry "$VIDEO") when the overlay came"
echo "reading: the overlay floats at $(geometry "$OVERLAY") and the full-screen window keeps the keyboard"

activate "$VIDEO" || fail "the full-screen window did not get the focus again"
overlay_shown "the full-screen window focused again" $green refocused
# A click in the window raises it where the window manager raises on a click.
xdotool mousemove 300 700 click 1
overlay_shown "a click in the full-screen window" $green clicked

start_test_window MOVIE --fullscreen 0 0 1920 1080 $blue "Film"
activate "$MOVIE" || fail "the second full-screen window did not get the focus"
overlay_shown "a full-screen window made while the answer is shown" $blue second
# As a window switcher does it: some window managers raise the window they focus to the very top.
activate "$VIDEO" || fail "the first full-screen window did not get the focus back"
overlay_shown "switched to the first full-screen window" $green switched
activate "$MOVIE" || fail "the second full-screen window did not get the focus back"

# Interactive: the overlay takes the keyboard and the pointer over its panel, and gives the
# keyboard back.
xdotool key ctrl+shift+Return
focus_settles_in "$OVERLAY" || fail "interactive mode did not take the focus: it is in $(xdotool getwindowfocus getwindowname)"
xdotool mousemove $((ox + 200)) $((oy + 30))
wait_for 5 overlay_under_pointer || fail "the interactive overlay lets the pointer through"
overlay_shown "interactive" $blue interactive
xdotool key ctrl+shift+Return
focus_settles_in "$MOVIE" || fail "reading mode did not give the focus back: it is in $(xdotool getwindowfocus getwindowname)"
overlay_shown "reading again" $blue reading
echo "$WM: the overlay stays above full-screen windows and floats"
