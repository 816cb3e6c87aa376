#!/usr/bin/env bash
# The reading-mode overlay lets clicks through to the window below on the real program under a
# reparenting window manager, with and without a compositing manager: right after an answer,
# after "Overlay ein/aus" hid and showed it again, and after interactive mode was switched on and
# off. The window below is a backdrop that writes down every click it gets.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

start_ai_standin
write_default_settings

clicks=$TEST_HOME/clicks
start_backdrop "$clicks"

# The reading-mode panel: the overlay is 428 pixels wide at 3400,12 on the right monitor.
panel_x=3600 panel_y=60
clicks_at_panel() { grep -cx "$panel_x $panel_y" "$clicks"; }
# click_reaches_backdrop WHEN: one click on the panel, which the backdrop must get.
click_reaches_backdrop() {
    local before
    before=$(clicks_at_panel)
    xdotool mousemove "$panel_x" "$panel_y" click 1
    wait_for 3 sh -c "[ \$(grep -cx '$panel_x $panel_y' '$clicks') -gt $before ]" ||
        fail "$ROUND: the click on the reading-mode panel $1 did not reach the window below"
    echo "$ROUND: the click $1 reached the window below"
}
answers() { grep -c "ai request .* done" "$LOG_FILE" 2>/dev/null; }

for ROUND in "without a compositing manager" "with xcompmgr"; do
    [ "$ROUND" = "with xcompmgr" ] && start_compositor
    start_program
    OVERLAY=$(wait_window 20 "Varnex Overlay") || fail "$ROUND: no overlay window"
    sleep 2

    xdotool mousemove 2600 500 key ctrl+shift+1
    wait_for 15 sh -c "[ \$(grep -c 'ai request .* done' '$LOG_FILE') -ge 1 ]" || fail "$ROUND: no answer"
    wait_for 5 is_viewable "$OVERLAY" || fail "$ROUND: overlay not shown"
    sleep 1
    click_reaches_backdrop "after an answer"

    xdotool key ctrl+shift+space
    wait_for 5 sh -c "! xwininfo -id $OVERLAY | grep -q IsViewable" || fail "$ROUND: the toggle did not hide the overlay"
    xdotool key ctrl+shift+space
    wait_for 5 is_viewable "$OVERLAY" || fail "$ROUND: the toggle did not show the overlay again"
    sleep 1
    click_reaches_backdrop "after hide and show"

    xdotool key ctrl+shift+Return
    sleep 1
    xdotool key ctrl+shift+Return
    sleep 1
    click_reaches_backdrop "after interactive mode on and off"

    kill "$PROGRAM_PID"
    wait_program 10
    rm -f "$LOG_FILE"
done
echo "overlay click-through e2e passed"
