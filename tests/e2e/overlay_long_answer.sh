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

start_ai_standin overlay_ai_server.mjs 200
# Its trace says when the pages listen.
export VARNEX_TEST_TRACE=1

write_default_settings

start_program
OVERLAY=$(wait_window 15 "Varnex Overlay") || fail "no overlay window"
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"

xdotool mousemove 2600 500
xdotool key ctrl+shift+1
wait_for 60 is_viewable "$OVERLAY" || fail "overlay not shown after ctrl+shift+1"
wait_for 60 test -s "$AI_LOG" || fail "no AI request"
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
