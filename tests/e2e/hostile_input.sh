#!/usr/bin/env bash
# Hostile input on the real program. First a run of broken answer streams from a loopback
# stand-in of the AI, one capture each, in a row: the program stays up, every capture shows its
# German error in the overlay (the error's red in the overlay's pixels, its text in the log), and
# the good answer after them shows without one. Then starts on damaged settings files: the main
# window always comes up, and a file the program cannot read is byte for byte the same after
# "Beenden".
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
SHOTS=${VARNEX_SHOTS:-$TEST_HOME/shots}
mkdir -p "$SHOTS"
SETTINGS=$DATA_DIR/settings.json

PYTHON=$(pil_python) || fail "no python3 with PIL"

ai_case=$TEST_HOME/ai.case
echo good >"$ai_case"
start_ai_standin hostile_ai_server.mjs "$ai_case"
# Its trace says when the pages listen.
export VARNEX_TEST_TRACE=1

write_default_settings '{"overlay": {"opacity": 100}}'

# red_pixels NAME: a screenshot of the overlay as NAME, and the number of its pixels in the
# error's red inside the panel below its header. The panel's own red frame and the "wird
# übertragen" badge are left out: whole rows of red are the frame's top and bottom.
red_pixels() {
    local file=$SHOTS/hostile-$1.png
    import -window "$OVERLAY" "$file" 2>/dev/null || return 1
    "$PYTHON" - "$file" <<'PY'
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
width, height = shot.size
total = 0
for y in range(44, height):
    row = sum(1 for x in range(14, width - 14)
              if (lambda r, g, b: r > 170 and g < 130 and b < 130 and r - g > 80)(*shot.getpixel((x, y))))
    if row < (width - 28) // 2:
        total += row
print(total)
PY
}
error_shown() { [ "$(red_pixels "$1")" -gt 40 ]; }
no_error_shown() { [ "$(red_pixels "$1")" -eq 0 ]; }

# The ends of the answers, from the program's standard output: its log file may be renewed by a
# huge record.
outcomes() { grep -aE 'ai request [0-9]+ (done|failed)' "$TEST_HOME/program.out"; }
at_least_outcomes() { [ "$(outcomes | wc -l)" -ge "$1" ]; }
last_outcome() { outcomes | tail -n 1 | cut -c1-2000; }

# capture N CASE: the stand-in answers the Nth request with CASE; waits for the request and the
# end of its answer.
capture() {
    echo "$2" >"$ai_case"
    xdotool mousemove 2600 500
    xdotool key ctrl+shift+1
    # The first capture waits for the overlay page to be ready: generous on a busy machine.
    wait_for 60 at_least_requests "$1" || fail "no AI request for $2"
    wait_for 60 at_least_outcomes "$1" || fail "the answer to $2 did not end"
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "program ended on $2"
    sleep 1
}

start_program
OVERLAY=$(wait_window 20 "Varnex Overlay") || fail "no overlay window"
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"

n=0
# CASE and the German error it must end with (an extended regular expression over its line in the
# log; the overlay shows it in red).
while read -r case expected; do
    n=$((n + 1))
    capture "$n" "$case"
    outcome=$(last_outcome)
    echo "$case: $outcome" | cut -c1-300
    grep -Eq -- "failed: Api: ($expected)" <<<"$outcome" || fail "$case ended with: $(cut -c1-300 <<<"$outcome")"
    wait_for 10 error_shown "$n-$case" || fail "no error in the overlay after $case"
done <<'CASES'
stray_bytes Antwort von OpenAI ist kein gültiges UTF-8: invalid utf-8 sequence of 1 bytes from index 6
long_line Unlesbare Antwort von OpenAI: .*
deep_nesting Unlesbare Antwort von OpenAI: .*|Unerwartetes Ereignis von OpenAI \(ohne `type`\): $
unknown_events Unerwartetes Ereignis von OpenAI \(ohne `type`\): seltsam
CASES
# The server going away mid-event: the stream or the transfer broke off.
n=$((n + 1))
capture "$n" close_mid_event
outcome=$(last_outcome)
echo "close_mid_event: $outcome"
grep -Eq "failed: (Aborted: Die Verbindung zu OpenAI ist abgebrochen, bevor die Antwort vollständig war\.|Network: Keine Verbindung zu OpenAI \(Übertragung unterbrochen\))" <<<"$outcome" ||
    fail "close_mid_event ended with: $outcome"
wait_for 10 error_shown "$n-close_mid_event" || fail "no error in the overlay after close_mid_event"

# A character split across two chunks is read as one; then a plain good answer.
for case in split_character good; do
    n=$((n + 1))
    capture "$n" "$case"
    outcome=$(last_outcome)
    echo "$case: $outcome"
    grep -q "ai request [0-9]* done" <<<"$outcome" || fail "$case ended with: $outcome"
    wait_for 10 no_error_shown "$n-$case" || fail "the overlay still shows an error after $case"
done
echo "broken streams: $((n - 2)) errors shown, program up, good answers shown after them"

# The tray's "Beenden" (the menu: "Öffnen", then "Beenden").
start_tray_host
tray_icon_present() { [ -n "$(tray_icon_id)" ]; }
quit_from_tray() {
    local icon
    wait_for 10 tray_icon_present || fail "no tray icon"
    icon=$(tray_icon_id)
    xdotool mousemove --window "$icon" 8 8 click 3
    sleep 0.5
    xdotool key Down Down Return
}
kill "$PROGRAM_PID"
wait_program 20

# Damaged settings files: NAME and how its bytes are made. Every one is beyond the program's
# reading, so each must come back unchanged.
long=$("$PYTHON" -c 'print("Beschreibe " * 4000, end="")')
make_settings() {
    case $1 in
    truncated) head -c 200 "$TEST_HOME/good.json" ;;
    not_utf8) printf '{"settings":{"ai":{"model":"gpt-\xff\xfe"}}}' ;;
    byte_order_mark) printf '\xef\xbb\xbf'; cat "$TEST_HOME/good.json" ;;
    raw_line_break) printf '{"settings":{"templates":[{"name":"lang","instruction":"%s\n%s"}]}}' "$long" "$long" ;;
    long_broken_value) printf '{"settings":{"ai":{"model":"%s' "$long$long$long" ;;
    deep_nesting) "$PYTHON" -c 'print("{\"settings\":" + "[" * 100000 + "]" * 100000 + "}", end="")' ;;
    esac
}
# The main page has read the file and says it cannot use it.
unreadable_shown() { TEXT=$(page_text "$MAIN") && grep -qF "Einstellungen nicht lesbar: " <<<"$TEXT"; }
cp "$SETTINGS" "$TEST_HOME/good.json"
for kind in truncated not_utf8 byte_order_mark raw_line_break long_broken_value deep_nesting; do
    make_settings "$kind" >"$SETTINGS"
    cp "$SETTINGS" "$TEST_HOME/before.json"
    start_program
    MAIN=$(wait_window 30 Varnex) || fail "$kind: no main window"
    wait_for 15 is_viewable "$MAIN" || fail "$kind: main window not shown"
    wait_for 30 unreadable_shown || fail "$kind: the main page does not say that the settings are unreadable"
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "$kind: program ended"
    import -window "$MAIN" "$SHOTS/hostile-settings-$kind.png" 2>/dev/null
    quit_from_tray
    wait_program 20
    [ "$PROGRAM_RC" -eq 0 ] || fail "$kind: Beenden ended with $PROGRAM_RC"
    cmp -s "$SETTINGS" "$TEST_HOME/before.json" || fail "$kind: settings.json changed ($(head -c 200 "$SETTINGS"))"
    echo "$kind ($(wc -c <"$SETTINGS") bytes): main window shown, file unchanged after Beenden"
done
echo "hostile input e2e passed"
