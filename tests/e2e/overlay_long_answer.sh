#!/usr/bin/env bash
# A 2 MB answer streamed as fast as the loopback stand-in of the AI can send it, in pieces of
# 10,000 bytes: the program takes in the first 1 MiB, ends the answer with the size-limit error, and
# the overlay keeps what came; that text is then copied from the interactive overlay. No timing is
# asserted; the waits are generous because the machine may be busy.
# Screenshot: $VARNEX_BINARY_DIR/e2e-screenshots/overlay-long-answer.png.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"

ai_log=$TEST_HOME/ai.log
: >"$ai_log"
node "$VARNEX_SOURCE_DIR/tests/e2e/overlay_ai_server.mjs" "$TEST_HOME/ai.port" "$ai_log" 200 &
STARTED_PIDS+=($!)
wait_for 10 test -s "$TEST_HOME/ai.port" || fail "AI stand-in did not start"
export VARNEX_TEST_API_BASE="http://127.0.0.1:$(cat "$TEST_HOME/ai.port")/v1"
export OPENAI_API_KEY=sk-e2e-test
# Its trace says when the pages listen.
export VARNEX_TEST_TRACE=1

mkdir -p "$DATA_DIR"
node -e 'const d = require(process.argv[1]); delete d.$comment; process.stdout.write(JSON.stringify({ settings: d }, null, 2));' \
    "$VARNEX_SOURCE_DIR/ui/defaults.json" >"$DATA_DIR/settings.json"

start_program
wait_for 15 sh -c "[ -n \"\$(xdotool search --all --name '^Varnex Overlay\$' 2>/dev/null)\" ]" || fail "no overlay window"
OVERLAY=$(window_id "Varnex Overlay")
[ -n "$OVERLAY" ] || fail "no overlay window id"
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"

xdotool mousemove 2600 500
xdotool key ctrl+shift+1
wait_for 60 is_viewable "$OVERLAY" || fail "overlay not shown after ctrl+shift+1"
wait_for 60 test -s "$ai_log" || fail "no AI request"
# 104 pieces fit into 1 MiB; the 105th would go past it.
wait_for 300 grep -q "ai request 1 failed: .*Die Antwort ist zu lang (Grenze 1 MB)" "$LOG_FILE" \
    || fail "the answer was not ended at its size limit"

# The text that came stays with the overlay: copied from it in interactive mode, it ends with the
# last piece that fitted.
copied="$TEST_HOME/copied.txt"
copy_answer() {
    xdotool key ctrl+c
    sleep 1
    xclip -o -selection clipboard >"$copied" 2>/dev/null && [ -s "$copied" ] && tail -c 20 "$copied" | grep -q "Teil 104\."
}
xdotool key ctrl+shift+Return
wait_for 20 sh -c "[ \"\$(xdotool getwindowfocus)\" = $OVERLAY ]" || fail "the interactive overlay has no focus"
wait_for 120 copy_answer || fail "the answer so far was not copied: $(tail -c 200 "$copied" 2>/dev/null)"
size=$(stat -c %s "$copied")
[ "$size" -eq 1040000 ] || fail "copied $size bytes, not the 104 pieces of 10,000"
! grep -q "Teil 105\." "$copied" || fail "a piece past the limit reached the page"
import -window root "$shots/overlay-long-answer.png"

kill -0 "$PROGRAM_PID" || fail "program ended"
echo "long answer e2e passed"
