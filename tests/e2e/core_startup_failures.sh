#!/usr/bin/env bash
# Start-up failures end the program with 101 and their message: an HTTP client that cannot be
# built (before anything else, so no log file appears), and a context without its window icon.
# A start that meets a live instance which does not answer ends with 0 and says why.
source "$(dirname "$0")/core_common.bash"

VARNEX_TEST_HTTP_CLIENT_FAIL="no TLS back end" timeout 20 "$PROGRAM" >"$TEST_HOME/out" 2>"$TEST_HOME/err"
rc=$?
[ "$rc" -eq 101 ] || fail "client failure ended with $rc"
expected='HTTP client for the AI could not be created: AiError { kind: Network, message: "HTTP-Client nicht verfügbar: no TLS back end" }'
grep -qF "$expected" "$TEST_HOME/err" || fail "client failure message: $(cat "$TEST_HOME/err")"
[ ! -e "$XDG_STATE_HOME/$IDENTIFIER" ] || fail "a log folder was made: $(find "$XDG_STATE_HOME")"
[ ! -s "$TEST_HOME/out" ] || fail "log lines were written: $(cat "$TEST_HOME/out")"
echo "client failure: 101, $expected"

VARNEX_TEST_NO_WINDOW_ICON=1 timeout 30 "$PROGRAM" >"$TEST_HOME/out" 2>"$TEST_HOME/err"
rc=$?
[ "$rc" -eq 101 ] || fail "missing icon ended with $rc"
expected='Failed to setup app: error encountered during setup hook: asset not found: default window icon'
grep -qF "$expected" "$TEST_HOME/err" || fail "missing icon message: $(cat "$TEST_HOME/err")"
echo "missing icon: 101, $expected"

# Another live process holds the instance lock and never answers on the socket.
(exec 9>"$XDG_RUNTIME_DIR/$IDENTIFIER.lock" && flock 9 && exec sleep 120) &
holder=$!
STARTED_PIDS+=($holder)
wait_for 5 sh -c "! flock -n '$XDG_RUNTIME_DIR/$IDENTIFIER.lock' true" || fail "the lock holder did not start"
timeout 30 "$PROGRAM" >"$TEST_HOME/out" 2>"$TEST_HOME/err"
rc=$?
[ "$rc" -eq 0 ] || fail "start beside a silent instance ended with $rc: $(cat "$TEST_HOME/out" "$TEST_HOME/err")"
grep -q 'another instance is running; this start ends: .*did not take this start over' "$TEST_HOME/out" ||
    fail "no reason logged: $(cat "$TEST_HOME/out")"
! grep -q 'single-instance guard not set up' "$TEST_HOME/out" || fail "the start ran on: $(cat "$TEST_HOME/out")"
[ -z "$(window_id Varnex)" ] || fail "a main window was shown"
kill "$holder"
echo "silent instance: 0, $(grep -o 'this start ends: .*' "$TEST_HOME/out")"
echo PASS
