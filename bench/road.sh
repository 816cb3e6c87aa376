#!/usr/bin/env bash
# The road of a capture on the real test build, timed hop by hop (run by scripts/bench-road under
# the desktop harness). The program's trace (VARNEX_TEST_TRACE=1) stamps each step in the core,
# the AI stand-in stamps the moment a request body has arrived, and this script stamps each key
# press and mouse release; bench/road_figures.py turns the stamps into medians.
#   VARNEX_BENCH_COMPOSITOR=xcompmgr|picom   runs the program under that compositing manager
#   VARNEX_BENCH_OUT=DIR                     leaves the stamps there for a table of several runs
source "$VARNEX_SOURCE_DIR/tests/e2e/core_common.bash"
presses=${VARNEX_BENCH_PRESSES:-7}
compositor=${VARNEX_BENCH_COMPOSITOR:-none}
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
ai_ends=$TEST_HOME/ai.ends
: >"$ai_ends"
VARNEX_AI_TIMES=$ai_times VARNEX_AI_ENDS=$ai_ends node "$VARNEX_SOURCE_DIR/tests/e2e/overlay_ai_server.mjs" "$TEST_HOME/ai.port" "$ai_log" &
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

case $compositor in
none) ;;
xcompmgr) start_compositor ;;
picom)
    picom --backend xrender >"$TEST_HOME/picom.log" 2>&1 &
    STARTED_PIDS+=($!)
    wait_for 10 compositor_running || fail "picom did not start"
    ;;
*) fail "no such compositing manager: $compositor" ;;
esac

start_program
wait_for 15 sh -c "[ -n \"\$(xdotool search --all --name '^Varnex Overlay\$' 2>/dev/null)\" ]" || fail "no overlay window"
OVERLAY=$(window_id "Varnex Overlay")
SELECTION=$(window_id "Varnex Auswahl")
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"
xdotool mousemove 2600 500
asked=0

# The memory of the program and its web processes, once it has settled (see road_figures.py);
# VARNEX_BENCH_KEEP=DIR keeps their smaps there too.
[ -n "${VARNEX_BENCH_KEEP:-}" ] && mkdir -p "$VARNEX_BENCH_KEEP"
memory_figure() {
    echo "$1 $("$PYTHON" "$VARNEX_SOURCE_DIR/bench/road_figures.py" memory "$PROGRAM_PID" \
        ${VARNEX_BENCH_KEEP:+"$VARNEX_BENCH_KEEP/$compositor-$1"})" >>"$stamps"
}

# The memory of the program once it has loaded its pages and nothing has been asked.
sleep 2
memory_figure memory-idle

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
    asked=$((asked + 1))
    # On a busy machine the first drag may come before the window takes the pointer: then once more.
    for try in 1 2; do
        xdotool mousemove 2020 100 mousedown 1
        xdotool mousemove 2200 250
        xdotool mousemove 2420 400
        sleep 0.2
        stamp "release region"
        xdotool mouseup 1
        wait_for $((try * 5)) at_least_requests "$asked" && break
        ((try == 2)) && fail "no AI request after region press $i"
    done
    xdotool mousemove 2600 500
    settle
done

# More captures with answers up to 30, then the memory figure again.
while ((asked < 30)); do fullscreen_press more; done
memory_figure memory-30

# Up to 240 as fast as the answers end (a day of captures in a few minutes), then the last figure.
answers_sent() { [ "$(wc -l <"$ai_ends")" -ge "$1" ]; }
while ((asked < 240)); do
    stamp "key more"
    xdotool key ctrl+shift+1
    asked=$((asked + 1))
    wait_for 10 at_least_requests "$asked" || fail "no AI request after full-screen press $asked"
    wait_for 10 answers_sent "$asked" || fail "answer $asked was not sent"
    sleep 0.3
done
memory_figure memory-240

kill -0 "$PROGRAM_PID" || fail "program ended"
# VARNEX_BENCH_KEEP=DIR keeps the raw stamps for a closer look.
if [ -n "${VARNEX_BENCH_KEEP:-}" ]; then
    for file in "$stamps" "$TEST_HOME/program.err" "$ai_times"; do
        cp "$file" "$VARNEX_BENCH_KEEP/$compositor-$(basename "$file")"
    done
fi
[ -n "${VARNEX_BENCH_OUT:-}" ] && cp "$stamps" "$VARNEX_BENCH_OUT/$compositor.stamps"
echo "desktop: $([ "$compositor" = none ] && echo "no compositing manager" || echo "$compositor")"
"$PYTHON" "$VARNEX_SOURCE_DIR/bench/road_figures.py" figures "$stamps" "$TEST_HOME/program.err" "$ai_times" \
    "$TEST_HOME/screen.png" 1920 0 1920 1080
