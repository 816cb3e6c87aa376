#!/usr/bin/env bash
# On the desktop's window manager: Escape, a right click and the region shortcut pressed again
# each end the selection (the last one opening a new one), a drag ends it with its region, and
# after every end the keyboard is back in the window the user was typing in, also when that is
# the interactive overlay; the window manager never takes the selection window in, to place it
# by its own rules.
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/placement_common.bash"

export VARNEX_TEST_TRACE=1
start_ai_standin
write_default_settings
start_program
SELECTION=$(wait_window 30 "Varnex Auswahl") || fail "no selection window"
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"
# Where a window manager lets the focus follow the pointer (i3), a window under the pointer when
# the selection goes takes the focus, as it should: the main window is put out of the way.
hide_main_window
# Where the user types, on the other monitor than the selections.
start_test_window EDITOR 200 200 600 400 3366aa "Editor"
activate "$EDITOR" || fail "the editor window did not get the focus"

selections=0
open_selection() {
    xdotool mousemove 2880 540
    xdotool key ctrl+shift+2
    selections=$((selections + 1))
    wait_for 10 grep -q "selection $selections shown" "$LOG_FILE" || fail "selection $selections was not shown"
    in_client_list "$SELECTION" && fail "the window manager took the selection window in: $(xprop -root _NET_CLIENT_LIST)"
    sleep 0.5
}
# ended_with N RESULT: selection N ended with RESULT and the editor has the keyboard again.
ended_with() {
    wait_for 10 grep -q "selection $1 ended" "$LOG_FILE" || fail "selection $1 did not end"
    grep -q "selection $1 ended: $2" "$LOG_FILE" || fail "selection $1: $(grep "selection $1 ended" "$LOG_FILE")"
    focus_settles_in "$EDITOR" ||
        fail "after selection $1 the focus is in $(xdotool getwindowfocus getwindowname 2>&1), not in the editor"
    echo "selection $1 ended with $2, the editor has the keyboard again"
}

open_selection
xdotool key Escape
ended_with $selections Cancelled

open_selection
xdotool click 3
ended_with $selections Cancelled

open_selection
xdotool key ctrl+shift+2
wait_for 10 grep -q "selection $selections ended" "$LOG_FILE" || fail "the region shortcut did not end selection $selections"
grep -q "selection $selections ended: Cancelled" "$LOG_FILE" || fail "$(grep "selection $selections ended" "$LOG_FILE")"
selections=$((selections + 1))
wait_for 10 grep -q "selection $selections shown" "$LOG_FILE" || fail "the region shortcut pressed again showed no new selection"
echo "the region shortcut pressed again ended selection $((selections - 1)) and showed selection $selections"
sleep 0.5
xdotool key Escape
ended_with $selections Cancelled

open_selection
drag 2100 200 2400 500
ended_with $selections "Selected { rect: Rect { x: 180, y: 200, width: 300, height: 300 } }"

# The answer's overlay in interactive mode has the keyboard: a selection gives it back there.
OVERLAY=$(window_id "Varnex Overlay")
wait_for 15 sh -c "grep -q 'ai request 1 done' '$LOG_FILE'" || fail "no answer"
xdotool key ctrl+shift+Return
focus_settles_in "$OVERLAY" || fail "interactive mode did not take the focus"
open_selection
xdotool key Escape
wait_for 10 grep -q "selection $selections ended" "$LOG_FILE" || fail "selection $selections did not end"
focus_settles_in "$OVERLAY" ||
    fail "after selection $selections the focus is in $(xdotool getwindowfocus getwindowname 2>&1), not in the interactive overlay"
echo "selection $selections ended, the interactive overlay has the keyboard again"
xdotool key ctrl+shift+Return
focus_settles_in "$EDITOR" || fail "reading mode did not give the focus back to the editor"
echo "$WM: the selection ends by Escape, right click, the shortcut and a drag, and gives the keyboard back"
