#!/usr/bin/env bash
# Start-up failures end the program with 101 and their message: an HTTP client that cannot be
# built (before anything else, so no log file appears), and a context without its window icon.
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
echo PASS
