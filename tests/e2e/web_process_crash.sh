#!/usr/bin/env bash
# The pages' one web process killed under the program, first while nothing happens, then while an
# answer streams into the overlay: the end is logged with the pages it took, the pages come back
# in a new process, the request whose overlay went is dropped at once, a capture pressed while the
# pages come back waits for them and is answered, and the main window shows its page again.
# Screenshots of the main window land in $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
source "$(dirname "$0")/web_process_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
SHOTS=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$SHOTS"

# The second answer streams for about 12 s: long enough to kill the web process in its middle.
python3 -c '
import json, sys
long = "## Lange Antwort\n\n" + "".join(f"Zeile {i} der langen Antwort.\n\n" for i in range(1, 130))
json.dump(["## Antwort 1\n\nKurz.\n", long, "## Antwort 3\n\nWieder da.\n"], open(sys.argv[1], "w"))
' "$TEST_HOME/answers.json"
export VARNEX_AI_CLOSED=$TEST_HOME/ai.closed
: >"$VARNEX_AI_CLOSED"
start_ai_standin overlay_ai_server.mjs "$TEST_HOME/answers.json"
write_default_settings

answers_done() { [ "$(count_logged 'ai request [0-9]+ done, ')" -ge "$1" ]; }
ended_logged() { [ "$(count_logged "the web process of the pages .* ended: it crashed")" -ge "$1" ]; }

start_program
wait_for 20 window_titled "Varnex Overlay" || fail "no overlay window"
MAIN=$(window_id Varnex)
OVERLAY=$(window_id "Varnex Overlay")
[ -n "$MAIN" ] && [ -n "$OVERLAY" ] || fail "windows: main=$MAIN overlay=$OVERLAY"
wait_for 20 main_window_shows_page start || fail "the main window never showed its page: $(main_window_shows start)"
wait_for 10 one_web_process || fail "not one web process for the pages: $(web_processes | paste -sd' ')"
xdotool mousemove 2600 500

# ---- killed while idle; the capture is pressed at once, while the pages come back
first=$(web_processes)
kill -9 "$first"
wait_for 10 ended_logged 1 || fail "the end of web process $first was not logged"
xdotool key ctrl+shift+1
line=$(grep -E "the web process of the pages .* ended: it crashed" "$LOG_FILE" | head -n 1)
for page in main overlay selection; do
    grep -q "'$page'" <<<"$line" || fail "the log line does not name page $page: $line"
done
wait_for 20 web_process_other_than "$first" || fail "no new web process after $first was killed"
wait_for 20 at_least_requests 1 || fail "the capture pressed while the pages came back sent no request"
wait_for 15 answers_done 1 || fail "the first answer did not end"
logged "capture shortcut ignored" && fail "a press was ignored: $(grep 'capture shortcut ignored' "$LOG_FILE")"
wait_for 20 main_window_shows_page after-idle-crash ||
    fail "the main window does not show its page after the crash: $(main_window_shows after-idle-crash)"
echo "killed while idle: $line"

# ---- killed while an answer streams
xdotool key ctrl+shift+1
wait_for 10 is_viewable "$OVERLAY" || fail "overlay not shown for the second capture"
wait_for 20 at_least_requests 2 || fail "no request for the second capture"
wait_for 10 logged "ai request 2: model" || fail "the second request did not start"
sleep 1.5
[ -s "$VARNEX_AI_CLOSED" ] && fail "a request was dropped before the kill: $(cat "$VARNEX_AI_CLOSED")"
second=$(web_processes)
[ "$(wc -w <<<"$second")" -eq 1 ] || fail "not one web process before the second kill: $second"
kill -9 "$second"
wait_for 10 ended_logged 2 || fail "the end of web process $second was not logged"
# The answer still had some 10 s to stream: the request is dropped long before.
wait_for 4 grep -qx "closed 2" "$VARNEX_AI_CLOSED" || fail "the streaming request went on after its overlay died"
wait_for 5 logged "ai request 2 cancelled" || fail "the streaming request was not cancelled"
# The overlay's page starts hidden: its window does not stay on top, empty.
wait_for 10 sh -c "! xwininfo -id $OVERLAY | grep -q IsViewable" || fail "the overlay stayed shown with its page gone"
wait_for 20 web_process_other_than "$second" || fail "no new web process after $second was killed"

xdotool key ctrl+shift+1
wait_for 20 at_least_requests 3 || fail "no request for the capture after the second kill"
wait_for 15 answers_done 2 || fail "the capture after the second kill was not answered"
wait_for 10 is_viewable "$OVERLAY" || fail "the overlay does not show the third answer"
wait_for 20 main_window_shows_page after-stream-crash ||
    fail "the main window does not show its page after the second crash: $(main_window_shows after-stream-crash)"
one_web_process || fail "the pages came back in more than one web process: $(web_processes | paste -sd' ')"
logged "not loaded again" && fail "two ends already stopped the reloads"
kill -0 "$PROGRAM_PID" || fail "program ended"
echo "killed while streaming: request 2 dropped, request 3 answered: $(sed -n 3p "$AI_LOG" | cut -c1-80)"
