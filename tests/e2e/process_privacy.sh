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
VARNEX_AI_AUTH=$TEST_HOME/ai.auth start_ai_standin
export OPENAI_API_KEY=$KEY
# Its trace says when the pages listen.
export VARNEX_TEST_TRACE=1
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

start_program
wait_for 20 main_window || fail "no main window"

# ---- the process's name
comm=$(ps -o comm= -p "$PROGRAM_PID")
expected=$(basename "$PROGRAM" | cut -c1-15)
[ "$comm" = "$expected" ] || fail "the process is called \"$comm\", not \"$expected\""
echo "the process is called $comm"

# ---- a capture: the key from the environment reaches the request, no engine process has it
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"
xdotool mousemove 2600 500 key ctrl+shift+1
wait_for 60 test -s "$TEST_HOME/ai.auth" || fail "no AI request after ctrl+shift+1"
grep -qx "request 1 Bearer $KEY" "$TEST_HOME/ai.auth" || fail "the request's key: $(cat "$TEST_HOME/ai.auth")"
engines_lack_api_key "$PROGRAM_PID"
echo "the key reached the request and no engine process: $(engine_names "$PROGRAM_PID" | sort | uniq -c | xargs)"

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
