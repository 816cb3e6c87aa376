#!/usr/bin/env bash
# On the desktop's window manager: full-screen captures of a monitor (a bright backdrop) while the
# previous answer's overlay is shown there, most of them while it streams; no image sent holds the
# overlay, in any of its states, nor the dark box where it was. On openbox the same again under
# picom.
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/road_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
PYTHON=$(pil_python) || fail "no python3 with PIL"
captures=${VARNEX_GRAB_CAPTURES:-9}

road_standin
road_backdrop
rounds=("$WM_NAME")
[ "$WM_NAME" = openbox ] && rounds+=("openbox with picom")
for round in "${rounds[@]}"; do
    [ "$round" = "openbox with picom" ] && start_picom
    road_program
    first=$(($(requests) + 1))
    xdotool mousemove $ROAD_POINTER key ctrl+shift+1
    wait_for 10 is_viewable "$OVERLAY" || fail "$round: no overlay after the first capture"
    wait_for 15 answers_done 1 || fail "$round: the first answer did not end"
    sleep 0.5
    geometry=$(window_geometry "$OVERLAY")
    on_monitor "$geometry" "$ROAD_X" || fail "$round: the overlay ($geometry) is not on the captured monitor"
    # On screen the overlay is over the backdrop, as a grab that left it in would see it. Its first
    # frame can come a while after the answer on a busy machine.
    overlay_on_screen() {
        import -window root "$TEST_HOME/screen.png"
        shown=$(own_pixels "$TEST_HOME/screen.png" 0 3840 "$geometry")
        ((shown > 1000))
    }
    wait_for 10 overlay_on_screen || fail "$round: the overlay ($geometry) does not show on screen ($shown dark pixels)"
    leaks=0
    for ((k = 1; k <= captures; k++)); do
        n=$((first + k))
        xdotool key ctrl+shift+1
        wait_for 10 test -s "$IMAGES/request-$n.png" || fail "$round: no request $n"
        is_viewable "$OVERLAY" || fail "$round: the overlay was not shown at capture $k"
        dark=$(own_pixels "$IMAGES/request-$n.png" "$ROAD_X" 1920 "$geometry")
        if ((dark > 0)); then
            leaks=$((leaks + 1))
            cp "$IMAGES/request-$n.png" "$VARNEX_BINARY_DIR/grab-leak-${round// /-}-$k.png"
        fi
        echo "$round: capture $k: $dark dark pixels where the overlay is ($geometry)"
        # Most presses while the answer streams and the overlay draws, some after it has ended.
        ((k % 3 == 0)) && wait_for 15 grep -q "ai request $((k + 1)) done" "$LOG_FILE"
        sleep 0.$((RANDOM % 5))
    done
    echo "$round: $leaks of $captures images sent hold the overlay"
    ((leaks == 0)) || fail "$round: $leaks of $captures images sent hold the overlay"
    kill "$PROGRAM_PID"
    wait_program 15
done
echo "grab excludes the overlay: passed"
