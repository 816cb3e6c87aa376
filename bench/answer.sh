#!/usr/bin/env bash
# Long answers in the real program (run by scripts/bench-answer under the desktop harness): the
# loopback AI stand-in streams each case as fast as the program reads it while the main window is
# open and its page sends a command and waits for the reply over and over. The test build's probe
# (bench/page_probe.js) says when the overlay shows the whole answer and how long each round trip
# of the main page took; bench/answer_figures.mjs prints the figures. It asserts nothing.
source "$VARNEX_SOURCE_DIR/tests/e2e/core_common.bash"

answers=$TEST_HOME/answers.json
node "$VARNEX_SOURCE_DIR/bench/answer_figures.mjs" texts >"$answers"
ai_times=$TEST_HOME/ai.times ai_ends=$TEST_HOME/ai.ends
: >"$ai_times"
: >"$ai_ends"
VARNEX_AI_TIMES=$ai_times VARNEX_AI_ENDS=$ai_ends start_ai_standin overlay_ai_server.mjs "$answers"
export VARNEX_TEST_TRACE=1 VARNEX_TEST_PAGE_PROBE=1 VARNEX_WEBVIEW_CONSOLE=1
write_default_settings

start_program
wait_window 15 "Varnex Overlay" >/dev/null || fail "no overlay window"
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"
# A second start shows the main window, whose page then runs as it does in front of the user.
"$PROGRAM" >/dev/null 2>&1
wait_for 20 main_window || fail "no main window"
# The engine writes the pages' console to the program's standard error.
probe_says() { grep -c "varnex-probe $1" "$TEST_HOME/program.err"; }
wait_for 20 sh -c "grep -q 'varnex-probe main trips' '$TEST_HOME/program.err'" || fail "the main page's probe is silent"

cases=$(node "$VARNEX_SOURCE_DIR/bench/answer_figures.mjs" count)
for ((n = 1; n <= cases; n++)); do
    # The pages idle a while before each answer, as they do in a running program.
    sleep 3
    shown=$(probe_says "overlay shown")
    xdotool mousemove 2600 500 key ctrl+shift+1
    wait_for 120 sh -c "[ \$(grep -c 'varnex-probe overlay shown' '$TEST_HOME/program.err') -gt $shown ]" ||
        echo "case $n: the answer did not show within 120 s after the press" >&2
done

kill -0 "$PROGRAM_PID" || fail "program ended"
node "$VARNEX_SOURCE_DIR/bench/answer_figures.mjs" figures "$ai_times" "$ai_ends" "$TEST_HOME/program.err"
