#!/usr/bin/env bash
# A compositing manager that starts or stops while the real program shows an answer: the overlay
# becomes what it would have been had the program started on that desktop. Under xcompmgr the
# panel at 65 % shows the backdrop through; without one the panel is opaque and the window is cut
# to it, so that the backdrop shows below the panel (no black box). In every state the answer's text shows, a click on the reading-mode panel reaches
# the window below, and interactive mode, switched from the keyboard, takes the pointer on the
# panel only. Both ways round: started without a compositing manager, and started under one.
# Screenshots land in $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"

compositor_running && fail "this test wants a desktop without a compositing manager"
PYTHON=$(pil_python) || fail "no python3 with PIL"

start_ai_standin
export VARNEX_TEST_TRACE=1
# A translucent panel, so that a compositing manager shows.
write_default_settings '{"overlay": {"opacity": 65}}'
clicks=$TEST_HOME/clicks
start_backdrop "$clicks"

# The compositing manager is among the started processes, which end with the test however it ends:
# the next tests' desktop has none.
COMPOSITOR_PID=
compositor_on() {
    xcompmgr >>"$TEST_HOME/xcompmgr.log" 2>&1 &
    COMPOSITOR_PID=$!
    STARTED_PIDS+=($!)
    wait_for 10 compositor_running || fail "compositing manager did not start"
}
compositor_gone() { ! compositor_running; }
compositor_off() {
    kill "$COMPOSITOR_PID"
    wait "$COMPOSITOR_PID" 2>/dev/null
    COMPOSITOR_PID=
    wait_for 10 compositor_gone || fail "compositing manager did not stop"
}

# The overlay window: 428x624 at 3400,12 on the right monitor. Patches: the panel's header
# between name and badge, the answer's first lines, the window below the short panel, the
# window's top-left corner, the backdrop beside the window.
x=3400 y=12
patches=("$((x + 120)),$((y + 14)),120,16" "$((x + 16)),$((y + 90)),150,40" "$((x + 100)),$((y + 400)),200,40"
    "$((x + 1)),$((y + 1)),2,2" "2400,600,120,80")
# Conditions on the list b of "median max" pairs in that order: the answer's text is bright in
# every state, and the window below the panel and beside it shows the bright backdrop.
shows_content="b[3] > 200 and b[4] > 150 and b[8] > 200"
translucent="70 < b[0] < 160 and $shows_content and b[6] > 150"
opaque="b[0] < 60 and $shows_content and b[6] > 150"

# settle NAME CONDITION: settle_shot into overlay-compositor-NAME.png with the patches' "median
# brightest" pairs.
settle() { settle_shot "$shots/overlay-compositor-$1.png" "$2" --max "${patches[@]}"; }

overlay_shown() {
    OVERLAY=$(window_id "Varnex Overlay")
    [ -n "$OVERLAY" ] && is_viewable "$OVERLAY"
}

pointer_passes() { ! overlay_under_pointer; }
panel_x=$((x + 200)) panel_y=$((y + 48))
clicks_at_panel() { grep -cx "$panel_x $panel_y" "$clicks" 2>/dev/null; }

# check STATE NAME: the overlay as it must be in STATE (translucent or opaque).
check() {
    local state=$1 name=$2 condition=$opaque before
    [ "$state" = translucent ] && condition=$translucent
    wait_for 15 overlay_shown || fail "$name: the overlay is not shown"
    settle "$name" "$condition" ||
        fail "$name: header, answer, below, corner, beside (median max) = $FIGURES, not $state (overlay $(map_state "$OVERLAY"))"
    echo "$name: $state; header, answer, below, corner, beside (median max) = $FIGURES"

    before=$(clicks_at_panel)
    xdotool mousemove "$panel_x" "$panel_y" click 1
    wait_for 3 sh -c "[ \$(grep -cx '$panel_x $panel_y' '$clicks') -gt $before ]" ||
        fail "$name: a click on the reading-mode panel did not reach the window below"

    xdotool key ctrl+shift+Return
    wait_for 5 overlay_under_pointer || fail "$name: the interactive panel does not take the pointer"
    xdotool mousemove "$panel_x" $((y + 420))
    sleep 0.5
    ! overlay_under_pointer || fail "$name: the interactive overlay takes the pointer below its panel"
    xdotool mousemove "$panel_x" "$panel_y" key ctrl+shift+Return
    wait_for 5 pointer_passes ||
        fail "$name: the panel still takes the pointer after interactive mode off"

    # A new answer paints the panel anew, with the window as it is now.
    local answers
    answers=$(answers_done)
    xdotool mousemove 2600 500 key ctrl+shift+1
    wait_for 15 sh -c "[ \$(grep -c 'ai request .* done' '$LOG_FILE') -gt $answers ]" || fail "$name: no new answer"
    settle "$name-new-answer" "$condition" ||
        fail "$name, new answer: header, answer, below, corner, beside (median max) = $FIGURES, not $state (overlay $(map_state "$OVERLAY"))"
    echo "$name, new answer: header, answer, below, corner, beside (median max) = $FIGURES"
}
answers_done() { grep -c "ai request .* done" "$LOG_FILE" 2>/dev/null; }

for START in none xcompmgr; do
    if [ "$START" = none ]; then
        states=(opaque translucent opaque) tag=started-without
    else
        compositor_on
        states=(translucent opaque translucent) tag=started-under-xcompmgr
    fi
    start_program
    wait_for 20 window_titled "Varnex Overlay" || fail "$tag: no overlay window"
    wait_for 60 pages_listen || fail "$tag: the overlay and selection pages do not listen"
    xdotool mousemove 2600 500 key ctrl+shift+1
    wait_for 15 grep -q "ai request .* done" "$LOG_FILE" || fail "$tag: the answer did not end"

    check "${states[0]}" "$tag"
    for step in 1 2; do
        if [ -n "$COMPOSITOR_PID" ]; then compositor_off; else compositor_on; fi
        check "${states[$step]}" "$tag-then-${states[$step]}-$step"
    done

    kill "$PROGRAM_PID"
    wait_program 10
    [ -n "$COMPOSITOR_PID" ] && compositor_off
    rm -f "$LOG_FILE"
done
echo "overlay compositor change e2e passed; screenshots in $shots"
