#!/usr/bin/env bash
# The overlay window cut to its panel on the real program without a compositing manager: after a
# one-line answer the desktop shows in the window's area below the panel and in its cut corners,
# and the pointer passes there even in interactive mode; after a long answer the panel grows and
# the window's outline follows it. Screenshots land in $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"

compositor_running && fail "this test wants a desktop without a compositing manager"
PYTHON=$(pil_python) || fail "no python3 with PIL"
start_backdrop

# The first answer is one line; the second fills more than the window's height.
node -e 'const lines = Array.from({ length: 40 }, (_, i) => `- Punkt ${i + 1} des langen Textes`);
    process.stdout.write(JSON.stringify(["Ein Testbild.", "## Lang\n\n" + lines.join("\n") + "\n"]));' \
    >"$TEST_HOME/answers.json"
start_ai_standin overlay_ai_server.mjs "$TEST_HOME/answers.json"
# Its trace says when the pages listen.
export VARNEX_TEST_TRACE=1

write_default_settings

# settle NAME CONDITION PATCH…: settle_shot into overlay-shape-NAME.png with the patches' medians.
settle() { settle_shot "$shots/overlay-shape-$1.png" "$2" "${@:3}"; }

start_program
OVERLAY=$(wait_window 20 "Varnex Overlay") || fail "no overlay window"
wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"

xdotool mousemove 2600 500
xdotool key ctrl+shift+1
wait_for 10 is_viewable "$OVERLAY" || fail "overlay not shown after ctrl+shift+1"
wait_for 15 grep -q "ai request .* done" "$LOG_FILE" || fail "the first answer did not end"
# The window: 428x624 at 3400,12. Patches: the panel's header, the window's area below the short
# panel, its top-left and bottom-right corners, the backdrop beside the window.
x=3400 y=12
header="$((x + 120)),$((y + 14)),120,16"
below="$((x + 100)),$((y + 400)),200,40"
top_left="$((x + 1)),$((y + 1)),2,2"
bottom_right="$((x + 424)),$((y + 620)),3,3"
beside="2400,600,120,80"
settle short "b[0] < 60 and b[1] > 150 and b[2] > 150 and b[3] > 150 and b[4] > 200" \
    "$header" "$below" "$top_left" "$bottom_right" "$beside" ||
    fail "short answer: header below top-left bottom-right beside = $FIGURES"
echo "short answer: header below top-left bottom-right beside = $FIGURES"

# Interactive, the pointer reaches the panel but passes below it.
xdotool key ctrl+shift+Return
xdotool mousemove $((x + 200)) $((y + 20))
wait_for 5 overlay_under_pointer || fail "the interactive panel does not take the pointer"
xdotool mousemove $((x + 200)) $((y + 420))
sleep 0.5
! overlay_under_pointer || fail "the interactive overlay takes the pointer below its panel"
import -window root "$shots/overlay-shape-interactive.png"
xdotool mousemove $((x + 200)) $((y + 20)) key Escape
sleep 0.5

# The long answer: the panel grows to the window's height, and the outline with it.
xdotool mousemove 2600 500
xdotool key ctrl+shift+1
wait_for 15 sh -c "[ \$(grep -c 'ai request .* done' '$LOG_FILE') -ge 2 ]" || fail "the long answer did not end"
low_in_panel="$((x + 100)),$((y + 560)),200,30"
settle long "b[0] < 60 and b[1] < 60 and b[2] < 60 and b[3] > 150 and b[4] > 200" \
    "$header" "$below" "$low_in_panel" "$top_left" "$beside" ||
    fail "long answer: header below low-in-panel top-left beside = $FIGURES"
echo "long answer: header below low-in-panel top-left beside = $FIGURES"

kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the program ended"
echo "overlay shape e2e passed; screenshots in $shots"
