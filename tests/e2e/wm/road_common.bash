# Shared by the window-manager checks of the capture road (tests/e2e/wm/): the program started
# against the AI stand-in with the request images kept, the overlay's geometry, and the measures
# taken on screenshots and sent images. Sourced after core_common.bash, not run.

WM_NAME=${VARNEX_WM:-openbox}
# The checks capture the left monitor: xfwm4 takes the screen for the first monitor alone (its
# desktop geometry is 1920x1080 here), keeps windows off the second and paints it black.
ROAD_X=0
ROAD_POINTER="900 500"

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

# skip_unless_two_monitors: ends the check as skipped where the window manager takes the screen
# for one monitor (xfwm4 here: its toolkit counts only the monitors with an output, and the
# second head of the harness has none).
skip_unless_two_monitors() {
    local geometry
    geometry=$(xprop -root -notype _NET_DESKTOP_GEOMETRY 2>/dev/null | sed -n 's/.* = //p')
    if [ -n "$geometry" ] && [ "$geometry" != "3840, 1080" ]; then
        echo "SKIP: $WM_NAME takes the screen for one monitor here (desktop geometry $geometry)" >&2
        exit 77
    fi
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
