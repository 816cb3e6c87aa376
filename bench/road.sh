#!/usr/bin/env bash
# The road of a capture on the real test build, timed hop by hop (run by scripts/bench-road under
# the desktop harness). The program's trace (VARNEX_TEST_TRACE=1) stamps each step in the core,
# the AI stand-in stamps the moment a request body has arrived, and this script stamps each key
# press and mouse release; bench/road_figures.py turns the stamps into medians.
source "$VARNEX_SOURCE_DIR/tests/e2e/core_common.bash"
presses=${VARNEX_BENCH_PRESSES:-7}
PYTHON=/usr/bin/python3
now_ms() { date +%s%3N; }
stamps=$TEST_HOME/bench.stamps
: >"$stamps"
stamp() { echo "$1 $(now_ms)" >>"$stamps"; }

# A text-like screen: lines of words in black on white over both monitors, as the root's background.
"$PYTHON" "$VARNEX_SOURCE_DIR/bench/road_figures.py" screen "$TEST_HOME/screen.png" 3840 1080
display -window root "$TEST_HOME/screen.png"

ai_log=$TEST_HOME/ai.log
ai_times=$TEST_HOME/ai.times
: >"$ai_log"
VARNEX_AI_TIMES=$ai_times node "$VARNEX_SOURCE_DIR/tests/e2e/overlay_ai_server.mjs" "$TEST_HOME/ai.port" "$ai_log" &
STARTED_PIDS+=($!)
wait_for 10 test -s "$TEST_HOME/ai.port" || fail "AI stand-in did not start"
export VARNEX_TEST_API_BASE="http://127.0.0.1:$(cat "$TEST_HOME/ai.port")/v1"
export OPENAI_API_KEY=sk-bench
export VARNEX_TEST_TRACE=1

mkdir -p "$DATA_DIR"
node -e 'const d = require(process.argv[1]); delete d.$comment; process.stdout.write(JSON.stringify({ settings: d }, null, 2));' \
    "$VARNEX_SOURCE_DIR/ui/defaults.json" >"$DATA_DIR/settings.json"

requests() { wc -l <"$ai_log"; }
at_least_requests() { [ "$(requests)" -ge "$1" ]; }
traced() { grep -c "^trace $1 " "$TEST_HOME/program.err"; }
at_least_traced() { [ "$(traced "$1")" -ge "$2" ]; }
# The answer streams for about half a second; the next press comes after it has ended.
settle() { sleep 1.2; }

start_program
wait_for 15 sh -c "[ -n \"\$(xdotool search --all --name '^Varnex Overlay\$' 2>/dev/null)\" ]" || fail "no overlay window"
OVERLAY=$(window_id "Varnex Overlay")
SELECTION=$(window_id "Varnex Auswahl")
sleep 2
xdotool mousemove 2600 500
asked=0

# The memory of the program and its web processes, once it has settled (see road_figures.py).
memory_figure() { echo "$1 $("$PYTHON" "$VARNEX_SOURCE_DIR/bench/road_figures.py" memory "$PROGRAM_PID")" >>"$stamps"; }

fullscreen_press() {
    stamp "key $1"
    xdotool key ctrl+shift+1
    asked=$((asked + 1))
    wait_for 10 at_least_requests "$asked" || fail "no AI request after full-screen press $asked"
    settle
}

# The first answer, then the memory figure after it.
fullscreen_press warmup
memory_figure memory-first

# Full screen with no own window visible: the overlay is hidden before every press.
for ((i = 0; i < presses; i++)); do
    xdotool key ctrl+shift+space
    wait_for 5 sh -c "! xwininfo -id $OVERLAY | grep -q IsViewable" || fail "overlay did not hide"
    sleep 0.5
    fullscreen_press hidden
done

# Full screen with the overlay of the previous answer on the grabbed monitor.
is_viewable "$OVERLAY" || { xdotool key ctrl+shift+space; wait_for 5 is_viewable "$OVERLAY"; sleep 0.5; }
for ((i = 0; i < presses; i++)); do
    fullscreen_press overlay
done

# Region: shortcut → selection window with the frozen screenshot; release → request on the wire.
for ((i = 0; i < presses; i++)); do
    shown=$(traced shown)
    stamp "key region"
    xdotool key ctrl+shift+2
    wait_for 10 at_least_traced shown $((shown + 1)) || fail "selection not shown"
    sleep 0.3
    xdotool mousemove 2020 100 mousedown 1
    xdotool mousemove 2200 250
    xdotool mousemove 2420 400
    sleep 0.2
    stamp "release region"
    xdotool mouseup 1
    asked=$((asked + 1))
    wait_for 10 at_least_requests "$asked" || fail "no AI request after region press $i"
    xdotool mousemove 2600 500
    settle
done

# More captures with answers up to 30, then the memory figure again.
while ((asked < 30)); do fullscreen_press more; done
memory_figure memory-30

kill -0 "$PROGRAM_PID" || fail "program ended"
# VARNEX_BENCH_KEEP=DIR keeps the raw stamps for a closer look.
if [ -n "${VARNEX_BENCH_KEEP:-}" ]; then
    mkdir -p "$VARNEX_BENCH_KEEP"
    cp "$stamps" "$TEST_HOME/program.err" "$ai_times" "$VARNEX_BENCH_KEEP/"
fi
"$PYTHON" "$VARNEX_SOURCE_DIR/bench/road_figures.py" figures "$stamps" "$TEST_HOME/program.err" "$ai_times" \
    "$TEST_HOME/screen.png" 1920 0 1920 1080
