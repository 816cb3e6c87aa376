#!/usr/bin/env bash
# Storing the key from the settings dialog while the credential store cannot help, on a session
# bus of the test's own: with no Secret Service at all the store fails at once; with one that never
# answers it holds up nothing else (a capture pressed meanwhile is asked at once) and gives up
# after its deadline. Both times the typed key stays in the field: Enter tries it again. The
# stand-in logs each call it gets, so a try is seen by the calls it brings.
# Screenshot: $VARNEX_BINARY_DIR/e2e-screenshots/keychain-unanswered.png.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"

VARNEX_AI_TIMES=$TEST_HOME/ai.times start_ai_standin
# The capture and the key's source come from the environment: only storing goes to the store.
export OPENAI_API_KEY=sk-e2e-keychain

# A bus that starts no service of its own.
cat >"$TEST_HOME/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$TEST_HOME/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$TEST_HOME/bus.conf" --nofork >/dev/null 2>&1 &
STARTED_PIDS+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$TEST_HOME/bus
wait_for 10 test -S "$TEST_HOME/bus" || fail "the test's bus did not start"

calls=$TEST_HOME/secret-calls.log
: >"$calls"
call_count() { wc -l <"$calls"; }
more_calls_than() { [ "$(call_count)" -gt "$1" ]; }

click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; sleep 0.4; }
key_field() { click "$KEY_FIELD_X" "$KEY_FIELD_Y"; }
KEY_FIELD_X=145
KEY_FIELD_Y=219

PYTHON=$(pil_python) || fail "no python3 with PIL"
# The dialog is up when its grey "Speichern" button is where the bare page is dark.
dialog_open() {
    import -window "$MAIN" "$TEST_HOME/page.png" 2>/dev/null || return 1
    "$PYTHON" -c 'import sys; from PIL import Image
sys.exit(0 if sum(Image.open(sys.argv[1]).convert("RGB").getpixel((445, 497))) > 150 else 1)' "$TEST_HOME/page.png"
}

start_program
wait_for 20 main_window || fail "no main window"
# A click before the page listens is lost.
for _ in $(seq 15); do
    click 445 24 # "Einstellungen"; the dialog opens on the AI tab
    wait_for 3 dialog_open && break
done
dialog_open || fail "the settings dialog did not open"
key_field
xdotool type --delay 20 "sk-typed-key-0815"

# ---- no Secret Service: the store fails at once
xdotool key Return
sleep 1
/usr/bin/python3 "$VARNEX_SOURCE_DIR/tests/e2e/silent_secret_service.py" "$calls" "$TEST_HOME/secret.ready" &
STARTED_PIDS+=($!)
wait_for 30 test -s "$TEST_HOME/secret.ready" || fail "the silent Secret Service did not start"
key_field
xdotool key Return
wait_for 10 more_calls_than 0 || fail "a second Enter tried no store: the key left the field, or the first try never ended"
first=$(head -n 1 "$calls" | cut -d' ' -f1)
echo "without a Secret Service the store failed at once; the key stayed for the next try"

# ---- a Secret Service that never answers: a capture is asked meanwhile
xdotool mousemove 2600 500
xdotool key ctrl+shift+1
wait_for 30 test -s "$TEST_HOME/ai.times" || fail "no AI request for a capture pressed while storing"
asked=$(head -n 1 "$TEST_HOME/ai.times" | cut -d' ' -f3)
python3 -c "import sys; sys.exit(0 if float(sys.argv[2]) / 1000 - float(sys.argv[1]) < 8 else 1)" "$first" "$asked" ||
    fail "the capture was asked $(python3 -c "import sys; print(float(sys.argv[2]) / 1000 - float(sys.argv[1]))" "$first" "$asked") s after the store began: it waited for the store"
echo "the capture was asked while the store had not answered"

# The store gives up after its deadline (10 s), long before the bus's own time-out (25 s): the
# key is still in the field, and Enter tries again.
now=$(date +%s.%N)
sleep "$(python3 -c "import sys; print(max(0, float(sys.argv[1]) + 13 - float(sys.argv[2])))" "$first" "$now")"
import -window "$MAIN" "$shots/keychain-unanswered.png"
before=$(call_count)
key_field
xdotool key Return
wait_for 5 more_calls_than "$before" || fail "no new try 13 s after an unanswered store: it had not given up, or the key left the field"
echo "an unanswered store gave up after its deadline; the key stayed for the next try"
kill -0 "$PROGRAM_PID" || fail "program ended"
echo "keychain e2e passed"
