#!/usr/bin/env bash
# A web process that keeps dying is not replaced for ever: the pages come back after the first
# and the second kill, but a third within the minute leaves them empty, says so in the log, and
# the main window shows a German line instead of its page, while the program goes on running.
# Screenshots of the main window land in $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
source "$(dirname "$0")/web_process_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
SHOTS=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$SHOTS"

export VARNEX_TEST_API_BASE="http://127.0.0.1:9/v1"
export OPENAI_API_KEY=sk-e2e-test
write_default_settings

reloads_logged() { [ "$(count_logged "loading the pages .* again")" -ge "$1" ]; }

start_program
MAIN=$(wait_window 20 Varnex) || fail "no main window"
wait_for 20 main_window_shows_page start || fail "the main window never showed its page: $(main_window_shows start)"
wait_for 10 one_web_process || fail "not one web process for the pages: $(web_processes | paste -sd' ')"

for round in 1 2; do
    killed=$(web_processes)
    kill -9 "$killed"
    wait_for 10 reloads_logged "$round" || fail "the pages were not loaded again after kill $round"
    wait_for 20 web_process_other_than "$killed" || fail "no new web process after kill $round"
    wait_for 20 main_window_shows_page "reloaded-$round" ||
        fail "the main window does not show its page after kill $round: $(main_window_shows "reloaded-$round")"
done

killed=$(web_processes)
kill -9 "$killed"
wait_for 10 logged "ended 3 times within 60 s; the pages .* are not loaded again" ||
    fail "the third end within the minute was not logged as the last"
sleep 3
[ -z "$(web_processes)" ] || fail "a web process was started after the third end: $(web_processes | paste -sd' ')"
reloads_logged 3 && fail "the pages were loaded a third time"
main_window_shows_text() { [ "$(main_window_shows given-up)" = text ]; }
wait_for 10 main_window_shows_text
shows=$(main_window_shows given-up)
[ "$shows" = text ] || fail "the main window shows '$shows' instead of a line of text"
kill -0 "$PROGRAM_PID" || fail "the program ended"
echo "after three ends: $(grep -o "the web process ended .*" "$LOG_FILE")"
