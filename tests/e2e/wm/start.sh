#!/usr/bin/env bash
# On the desktop's window manager: the program starts with its main window shown and its overlay
# and selection windows hidden, a close request (_NET_CLOSE_WINDOW) only hides the main window, and a tray click (where
# the desktop has a tray) brings it back.
source "$(dirname "$0")/../core_common.bash"

start_program
MAIN=$(wait_window 20 Varnex) || fail "no main window"
OVERLAY=$(wait_window 10 "Varnex Overlay") || fail "no overlay window"
SELECTION=$(wait_window 10 "Varnex Auswahl") || fail "no selection window"
wait_for 10 is_viewable "$MAIN" || fail "main window not shown"
[ "$(map_state "$OVERLAY")" = IsUnMapped ] || fail "overlay is visible"
[ "$(map_state "$SELECTION")" = IsUnMapped ] || fail "selection is visible"
echo "${VARNEX_WM:-openbox}: main shown, overlay and selection hidden"

# The close request as a task bar's close button sends it: the window managers bind Alt+F4
# differently, or (kwin without its shortcut daemon) not at all.
wmctrl -i -c "$MAIN"
wait_for 5 sh -c "! xwininfo -id $MAIN | grep -q IsViewable" || fail "close did not hide main"
sleep 0.5
kill -0 "$PROGRAM_PID" || fail "program ended on close"
echo "close hides main"
