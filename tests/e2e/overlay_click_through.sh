#!/usr/bin/env bash
# The reading-mode overlay lets clicks through to the window below on the real program under a
# reparenting window manager, with and without a compositing manager: right after an answer,
# after "Overlay ein/aus" hid and showed it again, and after interactive mode was switched on and
# off. The window below is a backdrop that writes down every click it gets.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

ai_log=$TEST_HOME/ai.log
: >"$ai_log"
node "$VARNEX_SOURCE_DIR/tests/e2e/overlay_ai_server.mjs" "$TEST_HOME/ai.port" "$ai_log" &
STARTED_PIDS+=($!)
wait_for 10 test -s "$TEST_HOME/ai.port" || fail "AI stand-in did not start"
export VARNEX_TEST_API_BASE="http://127.0.0.1:$(cat "$TEST_HOME/ai.port")/v1"
export OPENAI_API_KEY=sk-e2e-test
mkdir -p "$DATA_DIR"
node -e 'const d = require(process.argv[1]); delete d.$comment; process.stdout.write(JSON.stringify({ settings: d }, null, 2));' \
    "$VARNEX_SOURCE_DIR/ui/defaults.json" >"$DATA_DIR/settings.json"

clicks=$TEST_HOME/clicks
python3 "$VARNEX_SOURCE_DIR/tests/e2e/backdrop.py" 1920 0 1920 1080 "$clicks" >"$TEST_HOME/backdrop.id" 2>"$TEST_HOME/backdrop.err" &
STARTED_PIDS+=($!)
wait_for 10 test -s "$TEST_HOME/backdrop.id" || fail "no backdrop window: $(cat "$TEST_HOME/backdrop.err")"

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
    wait_for 20 sh -c "[ -n \"\$(xdotool search --all --name '^Varnex Overlay\$' 2>/dev/null)\" ]" ||
        fail "$ROUND: no overlay window"
    OVERLAY=$(window_id "Varnex Overlay")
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
