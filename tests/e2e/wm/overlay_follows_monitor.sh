#!/usr/bin/env bash
# On the desktop's window manager, with two monitors: the answer of a capture shows on the monitor
# that was captured, also when the overlay is still shown on the other one with the previous
# answer, there and back.
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/road_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

road_standin
road_program
monitor_x=(0 1920)
for ((k = 1; k <= 4; k++)); do
    x=${monitor_x[k % 2]}
    xdotool mousemove $((x + 900)) 500 key ctrl+shift+1
    wait_for 10 at_least_requests "$k" || fail "no request for capture $k"
    wait_for 10 is_viewable "$OVERLAY" || fail "no overlay after capture $k"
    overlay_on() { on_monitor "$(window_geometry "$OVERLAY")" "$x"; }
    wait_for 5 overlay_on || fail "capture $k of the monitor at x=$x: the overlay is at $(window_geometry "$OVERLAY")"
    echo "capture $k of the monitor at x=$x: the overlay is at $(window_geometry "$OVERLAY")"
    wait_for 15 answers_done "$k" || fail "answer $k did not end"
done
echo "the overlay follows the captured monitor: passed"
