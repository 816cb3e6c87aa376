#!/usr/bin/env bash
# After the region shortcut the screen shows the live desktop until it shows the frozen
# screenshot, darkened as the selection page shows it: not one sample of the screen between the
# two shows anything else (a dark window, an earlier capture, a window half drawn). The backdrop
# changes its pattern before every capture, so that an earlier capture's screenshot shows as
# something else. Prints the time from the shortcut in the core to the first frozen sample.
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/road_common.bash"

road_standin
frozen_backdrop
road_program
xdotool mousemove $ROAD_POINTER
for round in 1 2 3 4; do
    frozen_round || fail "round $round: $FROZEN_FAILURE"
    echo "$WM_NAME, round $round: $FROZEN_SUMMARY"
done
