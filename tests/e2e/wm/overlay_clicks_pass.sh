#!/usr/bin/env bash
# On the desktop's window manager: a click on the reading-mode overlay's panel reaches the window
# below (another program's, managed and framed), right after an answer, after "Overlay ein/aus" hid
# and showed it again, and after interactive mode was switched on and off; in interactive mode the
# panel takes the click itself. A frame of the window manager's around the overlay would take them.
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/placement_common.bash"

start_ai_standin
write_default_settings
start_program
OVERLAY=$(wait_window 30 "Varnex Overlay") || fail "no overlay window"
hide_main_window
clicks=$TEST_HOME/clicks
# Below the overlay's place at the top right of the left monitor (where a tiling window manager
# opens a window on the monitor under the pointer, it fills that monitor).
xdotool mousemove 700 500
start_test_window DOCUMENT --clicks "$clicks" 1000 60 900 800 eeeeee "Dokument"
activate "$DOCUMENT" || fail "the window below did not get the focus"
echo "the window below at $(geometry "$DOCUMENT")"

xdotool mousemove 700 500 key ctrl+shift+1
wait_for 15 sh -c "grep -q 'ai request 1 done' '$LOG_FILE'" || fail "no answer"
wait_for 5 is_viewable "$OVERLAY" || fail "the overlay was not shown"
sleep 1
IFS='x+' read -r _ _ ox oy <<<"$(geometry "$OVERLAY")"
# In the panel's answer text.
cx=$((ox + 200)) cy=$((oy + 150))
clicks_there() { grep -cx "$cx $cy" "$clicks"; }

# click_reaches_document WHEN: one click on the panel, which the window below must get.
click_reaches_document() {
    local before
    before=$(clicks_there)
    xdotool mousemove "$cx" "$cy"
    sleep 0.3
    overlay_under_pointer && fail "$1: the reading-mode overlay takes the pointer at $cx,$cy"
    xdotool click 1
    wait_for 3 sh -c "[ \$(grep -cx '$cx $cy' '$clicks') -gt $before ]" ||
        fail "$1: the click on the reading-mode panel at $cx,$cy did not reach the window below"
    echo "$1: the click at $cx,$cy reached the window below"
}

click_reaches_document "after an answer"

xdotool key ctrl+shift+space
wait_for 5 sh -c "! xwininfo -id $OVERLAY | grep -q IsViewable" || fail "the toggle did not hide the overlay"
xdotool key ctrl+shift+space
wait_for 5 is_viewable "$OVERLAY" || fail "the toggle did not show the overlay again"
sleep 1
click_reaches_document "after hide and show"

xdotool key ctrl+shift+Return
focus_settles_in "$OVERLAY" || fail "interactive mode did not take the focus"
before=$(clicks_there)
xdotool mousemove "$cx" "$cy"
wait_for 5 overlay_under_pointer || fail "the interactive overlay lets the pointer through"
xdotool click 1
sleep 0.5
[ "$(clicks_there)" -eq "$before" ] || fail "a click on the interactive panel reached the window below"
echo "interactive: the panel takes the click"
xdotool key ctrl+shift+Return
focus_settles_in "$DOCUMENT" || fail "reading mode did not give the focus back"
sleep 0.5
click_reaches_document "after interactive mode on and off"
echo "$WM: clicks on the reading-mode overlay reach the window below"
