#!/usr/bin/env bash
# What other users and tools see of the running program: the process goes by the program's own
# name; the API key from the environment reaches the AI request but no process of the web engine;
# everything the program keeps (settings, state and log, the pages' data and cache) is the user's
# alone after a start, a capture and the settings' save, folders left open by an earlier run
# included. Without XDG_RUNTIME_DIR, a folder that someone else made first in the temporary folder
# does not switch the single-instance guard off.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

KEY=sk-e2e-privacy-4711
ai_log=$TEST_HOME/ai.log
: >"$ai_log"
export VARNEX_AI_AUTH=$TEST_HOME/ai.auth
node "$VARNEX_SOURCE_DIR/tests/e2e/overlay_ai_server.mjs" "$TEST_HOME/ai.port" "$ai_log" &
STARTED_PIDS+=($!)
wait_for 10 test -s "$TEST_HOME/ai.port" || fail "AI stand-in did not start"
unset VARNEX_AI_AUTH
export VARNEX_TEST_API_BASE="http://127.0.0.1:$(cat "$TEST_HOME/ai.port")/v1"
export OPENAI_API_KEY=$KEY
export TMPDIR=$TEST_HOME/tmp
mkdir -p "$TMPDIR"
SETTINGS=$DATA_DIR/settings.json
STATE_DIR=$XDG_STATE_HOME/$IDENTIFIER

# The web engine keeps the pages' data and cache under the program's name.
WEB_DIR=$XDG_DATA_HOME/$(basename "$PROGRAM")
WEB_CACHE=$XDG_CACHE_HOME/$(basename "$PROGRAM")
OWN=("$DATA_DIR" "$STATE_DIR" "$WEB_DIR" "$WEB_CACHE")

# An earlier run's folders, open to everyone.
mkdir -p "$DATA_DIR" "$STATE_DIR/logs" "$WEB_DIR"
chmod 755 "$DATA_DIR" "$STATE_DIR" "$STATE_DIR/logs" "$WEB_DIR"

main_window() {
    MAIN=$(window_id Varnex)
    [ -n "$MAIN" ] && is_viewable "$MAIN"
}

# The processes below the program (the web engine may start its own through a sandbox helper).
descendants() {
    local parent=$1 child
    for child in $(ps -o pid= --ppid "$parent"); do
        echo "$child"
        descendants "$child"
    done
}
engine_processes() {
    local pid
    for pid in $(descendants "$PROGRAM_PID"); do
        case "$(cat "/proc/$pid/comm" 2>/dev/null)" in WebKit*) echo "$pid" ;; esac
    done
}
engine_names() { engine_processes | while read -r p; do cat "/proc/$p/comm" 2>/dev/null; done; }
has_engine() { grep -q "^$1" <<<"$(engine_names)"; }

start_program
wait_for 20 main_window || fail "no main window"

# ---- the process's name
comm=$(ps -o comm= -p "$PROGRAM_PID")
expected=$(basename "$PROGRAM" | cut -c1-15)
[ "$comm" = "$expected" ] || fail "the process is called \"$comm\", not \"$expected\""
echo "the process is called $comm"

# ---- a capture: the key from the environment reaches the request, no engine process has it
# The shortcuts are registered once the windows are made; a press before reaches nobody.
pressed() { grep -q "shortcut CommandOrControl+Shift+1 -> capture" "$LOG_FILE" 2>/dev/null; }
xdotool mousemove 2600 500
for _ in $(seq 20); do
    xdotool key ctrl+shift+1
    wait_for 2 pressed && break
done
# On a busy machine the pages may still be loading when the first press comes: that press is
# dropped (and logged so), and the next one is answered.
ignored() { grep -c "capture shortcut ignored: the .* page does not listen yet" "$LOG_FILE" 2>/dev/null || true; }
for _ in $(seq 5); do
    before=$(ignored)
    answered_or_dropped() { test -s "$TEST_HOME/ai.auth" || [ "$(ignored)" != "$before" ]; }
    wait_for 60 answered_or_dropped
    test -s "$TEST_HOME/ai.auth" && break
    xdotool key ctrl+shift+1
done
wait_for 60 test -s "$TEST_HOME/ai.auth" || fail "no AI request after ctrl+shift+1"
grep -qx "request 1 Bearer $KEY" "$TEST_HOME/ai.auth" || fail "the request's key: $(cat "$TEST_HOME/ai.auth")"
wait_for 20 has_engine WebKitWebProces || fail "no web process below the program"
wait_for 20 has_engine WebKitNetworkP || fail "no network process below the program"
for pid in $(engine_processes); do
    if tr '\0' '\n' <"/proc/$pid/environ" | grep -q "^OPENAI_API_KEY="; then
        fail "$(cat "/proc/$pid/comm") ($pid) has OPENAI_API_KEY in its environment"
    fi
done
echo "the key reached the request and no engine process: $(engine_names | sort | uniq -c | xargs)"

# ---- a save: a first start stores the page's settings
wait_for 20 test -s "$SETTINGS" || fail "the first start stored no settings"
sleep 1

# ---- what the program keeps is the user's alone
wide=$(find "${OWN[@]}" \
    \( \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \) \) -printf '%m %p\n' 2>/dev/null)
[ -z "$wide" ] || fail "open to other users after a start, a capture and a save:
$wide"
for folder in "$DATA_DIR" "$STATE_DIR" "$STATE_DIR/logs" "$WEB_DIR"; do
    [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is $(stat -c %a "$folder")"
done
[ -n "$(find "$WEB_DIR" "$WEB_CACHE" -type f | head -n 1)" ] ||
    fail "the web engine kept nothing, so its modes were not seen"
echo "folders 0700 and files 0600: $(find "${OWN[@]}" -type f | wc -l) files"

kill "$PROGRAM_PID"
wait_program 15

# ---- no XDG_RUNTIME_DIR, and the temporary folder's name taken by another
unset XDG_RUNTIME_DIR
squat=$TMPDIR/varnex-runtime-$(id -u)
mkdir -m 777 "$squat"
[ "$(id -u)" -eq 0 ] && chown nobody "$squat"
start_program
FIRST=$PROGRAM_PID
wait_for 20 main_window || fail "no main window without XDG_RUNTIME_DIR"
sleep 2
start_program
wait_program 15
[ "$PROGRAM_RC" -eq 0 ] || fail "the second start ended with $PROGRAM_RC"
kill -0 "$FIRST" || fail "the first instance ended"
test -S "$XDG_STATE_HOME/varnex-runtime/$IDENTIFIER.sock" || fail "the guard is not in the user's own folder"
[ -z "$(ls -A "$squat")" ] || fail "the squatted folder was used: $(ls -A "$squat")"
echo "a squatted temporary folder leaves the guard in place"
echo "process privacy e2e passed"
