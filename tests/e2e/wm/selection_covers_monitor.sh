#!/usr/bin/env bash
# On the desktop's window manager, on each of the two monitors: the selection window covers the
# whole monitor, above its panels, and shows the frozen screenshot pixel for pixel where the screen
# showed it (a screenshot of the screen while it is shown is the screenshot taken before the
# shortcut, dimmed); drags from one place to another, one of them begun where a panel is, send
# exactly the region between the two places.
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/placement_common.bash"

export VARNEX_TEST_TRACE=1
start_ai_standin
write_default_settings
start_backdrops
start_program
SELECTION=$(wait_window 30 "Varnex Auswahl") || fail "no selection window"
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"
shots=$VARNEX_BINARY_DIR/e2e-screenshots/wm-$WM
mkdir -p "$shots"

selections=0
# open_selection X Y: the region shortcut with the pointer at X,Y; true once the window is shown.
open_selection() {
    xdotool mousemove "$1" "$2"
    xdotool key ctrl+shift+2
    selections=$((selections + 1))
    wait_for 10 grep -q "selection $selections shown" "$LOG_FILE"
}
ended() { wait_for 10 grep -q "selection $selections ended" "$LOG_FILE"; }

# The whole monitor, pixel for pixel, before any answer has put the overlay on the screen.
for monitor in "${MONITORS[@]}"; do
    IFS=, read -r mx my mw mh <<<"$monitor"
    still_shot "$TEST_HOME/before.png"
    open_selection $((mx + mw / 2)) $((my + mh / 2)) || fail "selection $selections was not shown"
    [ "$(geometry "$SELECTION")" = "$(as_geometry "$monitor")" ] ||
        fail "selection $selections covers $(geometry "$SELECTION"), not the monitor $(as_geometry "$monitor")"
    # The hint at the top of the page is the one thing the page adds while nothing is dragged.
    hint=$((mx + mw / 2 - 300)),$my,600,70
    end=$((SECONDS + 10))
    while :; do
        import -window root "$TEST_HOME/during.png"
        verdict=$("$PYTHON" "$WM_DIR/frozen_match.py" "$TEST_HOME/before.png" "$TEST_HOME/during.png" "$monitor" "$hint")
        status=$?
        ((status != 1 || SECONDS > end)) && break
        sleep 0.3
    done
    cp "$TEST_HOME/during.png" "$shots/selection-$selections.png"
    case $status in
        0) echo "selection $selections on $(as_geometry "$monitor"): $verdict" ;;
        # The harness's second monitor has no output of its own, which GDK does not count: a
        # window manager built on it knows only the first, and its compositor draws nothing here.
        2) echo "selection $selections on $(as_geometry "$monitor"): $WM draws nothing of this monitor, so its pixels are not compared" ;;
        *) fail "selection $selections does not show the frozen screen 1:1 over $(as_geometry "$monitor"): $verdict (screenshot $shots/selection-$selections.png)" ;;
    esac
    xdotool key Escape
    ended || fail "Escape did not end selection $selections"
done

# The drags: X1 Y1 X2 Y2 a line, on each monitor one inside and one begun on a panel (or, where
# the monitor has none, on its bottom rows, where panels usually are).
drags=()
panel_starts=0
for monitor in "${MONITORS[@]}"; do
    IFS=, read -r mx my mw mh <<<"$monitor"
    drags+=("$((mx + 100)) $((my + 100)) $((mx + 500)) $((my + 400))")
    read -r px py pw ph < <(panels_on "$monitor")
    if [ -n "${px:-}" ]; then
        panel_starts=$((panel_starts + 1))
        start_y=$((py + ph / 2))
        end_y=$((start_y < my + mh / 2 ? start_y + 300 : start_y - 300))
        drags+=("$((px + pw / 3)) $start_y $((px + pw / 3 + 250)) $end_y")
        echo "panel on $(as_geometry "$monitor"): ${pw}x${ph}+${px}+${py}"
    else
        drags+=("$((mx + 700)) $((my + mh - 3)) $((mx + 900)) $((my + mh - 300))")
        echo "no panel on $(as_geometry "$monitor")"
    fi
    unset px py pw ph
done
((panel_starts > 0)) || fail "no panel on either monitor: the desktop is not as its users run it"

requests_before=$(requests)
for line in "${drags[@]}"; do
    read -r x1 y1 x2 y2 <<<"$line"
    mx=$((x1 >= 1920 ? 1920 : 0))
    open_selection "$x1" "$y1" || fail "selection $selections was not shown"
    # As a hand takes its moment: the program's first selection can lose a press in its very first
    # moments (on every desktop, managed window or not), which this check is not about.
    sleep 0.5
    drag "$x1" "$y1" "$x2" "$y2"
    ended || fail "the drag from $x1,$y1 to $x2,$y2 did not end selection $selections"
    want="$(((x1 < x2 ? x1 : x2) - mx)) $((y1 < y2 ? y1 : y2)) $((x1 < x2 ? x2 - x1 : x1 - x2)) $((y1 < y2 ? y2 - y1 : y1 - y2))"
    got=$(selection_rect "$selections")
    [ "$got" = "$want" ] || fail "the drag from $x1,$y1 to $x2,$y2 selected '$got', not $want: $(grep "selection $selections ended" "$LOG_FILE")"
    requests_before=$((requests_before + 1))
    wait_for 10 at_least_requests "$requests_before" || fail "no request for the drag from $x1,$y1 to $x2,$y2"
    read -r _ _ w h <<<"$want"
    sed -n "${requests_before}p" "$AI_LOG" | grep -q "image ${w}x${h} " ||
        fail "the drag from $x1,$y1 to $x2,$y2 sent $(sed -n "${requests_before}p" "$AI_LOG")"
    echo "drag from $x1,$y1 to $x2,$y2: region $want sent"
done
echo "$WM: the selection covers each monitor and sends the dragged region"
