#!/usr/bin/env bash
# The real program's log file: every line "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in UTC,
# the same records on standard output, and a file that is begun anew instead of passing 40000 bytes.
source "$(dirname "$0")/core_common.bash"

line_format='^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[(INFO|WARN|ERROR)\]\[[A-Za-z_:]+\] .+$'

run_once() {
    start_program
    wait_for 15 window_titled Varnex || fail "no main window"
    wait_for 5 test -s "$LOG_FILE" || fail "no log file at $LOG_FILE"
    sleep 1
    kill "$PROGRAM_PID"
    wait "$PROGRAM_PID" 2>/dev/null
}

run_once
grep -Evq "$line_format" "$LOG_FILE" && fail "malformed lines: $(grep -Ev "$line_format" "$LOG_FILE")"
today=$(date -u +%Y-%m-%d)
grep -q "^\[$today\]" "$LOG_FILE" || fail "no line with today's UTC date: $(cat "$LOG_FILE")"
while IFS= read -r line; do
    grep -qxF "$line" "$TEST_HOME/program.out" || fail "not on standard output: $line"
done <"$LOG_FILE"
first=$(head -n1 "$LOG_FILE")
echo "format: $first"

# A file near the limit: the next records do not fit, so it is deleted and begun anew.
filler='[2020-01-01][00:00:00][INFO][varnex_lib::test] an old record that only fills the file'
: >"$LOG_FILE"
while [ "$(stat -c %s "$LOG_FILE")" -lt 39950 ]; do printf '%s\n' "$filler" >>"$LOG_FILE"; done
before=$(stat -c %s "$LOG_FILE")
run_once
after=$(stat -c %s "$LOG_FILE")
grep -q "an old record" "$LOG_FILE" && fail "old records survived ($before -> $after bytes)"
((after > 0 && after <= 40000)) || fail "log file has $after bytes"
grep -Evq "$line_format" "$LOG_FILE" && fail "malformed lines after renewal"
[ "$(ls "$(dirname "$LOG_FILE")" | wc -l)" -eq 1 ] || fail "more than one file: $(ls "$(dirname "$LOG_FILE")")"
echo "renewed: $before bytes -> $after bytes, one file"
echo PASS
