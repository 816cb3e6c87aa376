# Shared by the window-manager checks of the capture road (tests/e2e/wm/): the program started
# against the AI stand-in with the request images kept, the overlay's geometry, and the measures
# taken on screenshots and sent images. Sourced after core_common.bash, not run.

WM_NAME=${VARNEX_WM:-openbox}
# The checks capture the left monitor: xfwm4 takes the screen for the first monitor alone (its
# desktop geometry is 1920x1080 here), keeps windows off the second and paints it black.
ROAD_X=0
ROAD_POINTER="900 500"
# The backdrops are desktop windows, which the window managers keep below all others (kwin's
# compositor paints an override-redirect window above them all); i3 has no desktop windows and
# leaves an override-redirect window where it is put.
[ "$WM_NAME" = i3 ] || export VARNEX_BACKDROP=desktop

# road_backdrop: the bright backdrop of core_common.bash over the left monitor, one row short of
# its height: xfwm4 stops compositing a window that covers a whole monitor and then shows black
# in its place.
road_backdrop() {
    python3 "$VARNEX_SOURCE_DIR/tests/e2e/backdrop.py" "$ROAD_X" 0 1920 1079 >"$TEST_HOME/backdrop.id" \
        2>"$TEST_HOME/backdrop.err" &
    STARTED_PIDS+=($!)
    wait_for 10 test -s "$TEST_HOME/backdrop.id" || fail "no backdrop window: $(cat "$TEST_HOME/backdrop.err")"
}

# road_standin [ARG…]: the AI stand-in, its request images in $IMAGES/request-<n>.png, and the
# default settings.
road_standin() {
    IMAGES=$TEST_HOME/images
    mkdir -p "$IMAGES"
    VARNEX_AI_IMAGES=$IMAGES start_ai_standin "$@"
    write_default_settings
}

# road_program: the test build with its trace, the main window closed to the tray (it lies over
# both monitors on some desktops) and the pages listening. Leaves OVERLAY, SELECTION and MAIN.
road_program() {
    export VARNEX_TEST_TRACE=1
    rm -f "$LOG_FILE"
    start_program
    OVERLAY=$(wait_window 30 "Varnex Overlay") || fail "no overlay window"
    SELECTION=$(wait_window 10 "Varnex Auswahl") || fail "no selection window"
    wait_for 60 pages_listen || fail "the overlay and selection pages do not listen"
    wait_for 20 main_window || fail "no main window"
    wmctrl -i -c "$MAIN"
    wait_for 5 sh -c "! xwininfo -id $MAIN | grep -q IsViewable" || fail "the main window did not close"
}

# The program's log (of this run) says that n answers have come to their end.
answers_done() { [ "$(grep -cE 'ai request [0-9]+ done, ' "$LOG_FILE")" -ge "$1" ]; }

# A window's WxH+X+Y on the screen, its frame left out.
window_geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}'
}

# on_monitor GEOMETRY MONITOR_X: true when the area (WxH+X+Y) lies on the 1920x1080 monitor at
# MONITOR_X.
on_monitor() {
    local w h x y
    IFS='x+' read -r w h x y <<<"$1"
    ((x >= $2 && x + w <= $2 + 1920 && y >= 0 && y + h <= 1080))
}

# start_picom: picom with its X rendering (there is no GL here), before the program.
start_picom() {
    picom --backend xrender >"$TEST_HOME/picom.log" 2>&1 &
    STARTED_PIDS+=($!)
    wait_for 10 compositor_running || fail "picom did not start: $(tail -3 "$TEST_HOME/picom.log")"
}

# own_pixels IMAGE MONITOR_X MONITOR_WIDTH GEOMETRY: of the sent image (the monitor at MONITOR_X,
# scaled down), the pixels inside the screen area GEOMETRY (WxH+X+Y) that are darker than the
# bright backdrop ever is, scaled or not: the overlay's panel, or the dark box it leaves.
own_pixels() {
    "$PYTHON" - "$@" <<'PY'
import re, sys
from PIL import Image
path, monitor_x, monitor_width, geometry = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
w, h, x, y = map(int, re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", geometry).groups())
image = Image.open(path).convert("L")
scale = image.width / monitor_width
box = (int((x - monitor_x) * scale), int(y * scale), int((x - monitor_x + w) * scale), int((y + h) * scale))
print(sum(1 for v in image.crop(box).getdata() if v < 150))
PY
}

# frozen_backdrop: the backdrop of frozen_screen.py over the left monitor (one row short, as
# road_backdrop), its pattern number in $FROZEN_STATE.
frozen_backdrop() {
    FROZEN_STATE=$TEST_HOME/pattern
    python3 "$VARNEX_SOURCE_DIR/tests/e2e/wm/frozen_screen.py" backdrop "$ROAD_X" 0 1920 1079 "$FROZEN_STATE" \
        >"$TEST_HOME/backdrop.id" 2>"$TEST_HOME/backdrop.err" &
    FROZEN_BACKDROP=$!
    STARTED_PIDS+=($!)
    wait_for 10 test -s "$TEST_HOME/backdrop.id" || fail "no backdrop window: $(cat "$TEST_HOME/backdrop.err")"
}

# frozen_round: the backdrop's next pattern, a region capture of the left monitor watched on a
# strip of the screen from before the shortcut, then Escape. Sets FROZEN_MS (shortcut in the core
# to the first frozen sample, empty when none), FROZEN_CHANGE_MS (the same to the first sample
# that is not the live screen), FROZEN_SUMMARY, and on failure FROZEN_FAILURE
# (returns 1): a sample that is neither live nor frozen, the live screen back after the frozen
# one, or no frozen sample at all. The samples stay in $TEST_HOME/samples-<pattern>.
frozen_round() {
    local pattern shortcuts shortcut samples others first changed course
    pattern=$(($(cat "$FROZEN_STATE") + 1))
    kill -USR1 "$FROZEN_BACKDROP"
    wait_for 5 grep -qx "$pattern" "$FROZEN_STATE" || { FROZEN_FAILURE="the backdrop did not change"; return 1; }
    sleep 0.3
    samples=$TEST_HOME/samples-$pattern
    python3 "$VARNEX_SOURCE_DIR/tests/e2e/wm/frozen_screen.py" watch "$ROAD_X" 540 1920 "$pattern" "$ROAD_X" 1.5 \
        >"$samples" 2>"$TEST_HOME/watch.err" &
    local watcher=$!
    # Pressed once the watcher has samples of the screen before the shortcut.
    wait_for 5 sh -c "[ \$(wc -l <'$samples') -ge 20 ]" || { FROZEN_FAILURE="no watcher: $(cat "$TEST_HOME/watch.err")"; return 1; }
    shortcuts=$(grep -c '^trace shortcut ' "$TEST_HOME/program.err")
    xdotool key ctrl+shift+2
    wait "$watcher"
    xdotool key Escape
    wait_for 5 sh -c "! xwininfo -id $SELECTION | grep -q IsViewable" || { FROZEN_FAILURE="the selection window stayed"; return 1; }
    shortcut=$(grep '^trace shortcut ' "$TEST_HOME/program.err" | sed -n "$((shortcuts + 1))p" | awk '{print $4}')
    [ -n "$shortcut" ] || { FROZEN_FAILURE="the core saw no shortcut"; return 1; }
    # The course of the samples: each change of kind, with its time from the shortcut.
    course=$(awk -v s="$shortcut" '$2 != kind {printf "%s %+d ms (brightness %s); ", $2, $1 - s, $3; kind = $2}' "$samples")
    others=$(grep -c ' other ' "$samples")
    first=$(awk '$2 == "frozen" {print $1; exit}' "$samples")
    FROZEN_MS=${first:+$((first - shortcut))}
    changed=$(awk '$2 != "live" {print $1; exit}' "$samples")
    FROZEN_CHANGE_MS=${changed:+$((changed - shortcut))}
    FROZEN_SUMMARY="$(wc -l <"$samples") samples, $others neither live nor frozen, frozen ${FROZEN_MS:-never} ms after the shortcut: $course"
    if [ "$others" -gt 0 ]; then
        FROZEN_FAILURE="$FROZEN_SUMMARY"
        return 1
    fi
    if [ -z "$first" ]; then
        FROZEN_FAILURE="never frozen: $FROZEN_SUMMARY"
        return 1
    fi
    if awk -v f="$first" '$1 > f && $2 == "live"' "$samples" | grep -q .; then
        FROZEN_FAILURE="the live screen came back: $FROZEN_SUMMARY"
        return 1
    fi
    return 0
}
