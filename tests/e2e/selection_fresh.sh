#!/usr/bin/env bash
# The selection window shows no capture but its own, on the real program, with and without a
# compositing manager: after a region capture of the right monitor (a bright grid), a region
# capture of the left one (plain) is watched from the moment its window is shown, strip by strip
# of the screen; not one sample may show the grid of the earlier capture. Screenshots land in
# $VARNEX_BINARY_DIR/e2e-screenshots/selection-fresh-*.png.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"

export VARNEX_TEST_API_BASE="http://127.0.0.1:9/v1"
export OPENAI_API_KEY=sk-e2e-test
export VARNEX_TEST_TRACE=1
write_default_settings
start_backdrop

# strip.py watch WINDOW X Y WIDTH: waits until WINDOW (decimal id) is viewable, then for 1.5 s
# reads a strip of four screen rows at X,Y as fast as the server gives it and prints one line a
# sample: the milliseconds since the window became viewable, "grid" when the strip shows the
# backdrop's lines (darkened or not), else "plain", and the strip's median brightness.
# strip.py once X Y WIDTH: one such line for the strip as it is now.
cat >"$TEST_HOME/strip.py" <<'PY'
import ctypes, statistics, sys, time
xl = ctypes.cdll.LoadLibrary("libX11.so.6")
xl.XOpenDisplay.restype = ctypes.c_void_p
xl.XOpenDisplay.argtypes = [ctypes.c_char_p]
xl.XDefaultRootWindow.restype = ctypes.c_ulong
xl.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xl.XGetImage.restype = ctypes.c_void_p
xl.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                         ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xl.XFree.argtypes = [ctypes.c_void_p]
xl.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


d = xl.XOpenDisplay(None)
root = xl.XDefaultRootWindow(d)


def sample(x, y, width):
    image = xl.XGetImage(d, root, x, y, width, 4, 0xFFFFFF, 2)  # ZPixmap
    if not image:
        return None
    im = XImage.from_address(image)
    row = ctypes.string_at(im.data, im.bytes_per_line)
    xl.XFree(im.data)
    xl.XFree(image)
    green = row[1:width * 4:4]
    median = statistics.median(green)
    off = sum(1 for v in green if abs(v - median) > 15)
    return ("grid" if off >= width // 40 else "plain"), int(median)


if sys.argv[1] == "once":
    print(*sample(*map(int, sys.argv[2:5])))
    sys.exit(0)
window, x, y, width = map(int, sys.argv[2:6])
attributes = Attributes()
IS_VIEWABLE = 2
end = time.monotonic() + 10
while not (xl.XGetWindowAttributes(d, window, ctypes.byref(attributes)) and attributes.map_state == IS_VIEWABLE):
    if time.monotonic() > end:
        sys.exit("the window was not shown")
shown = time.monotonic()
while time.monotonic() - shown < 1.5:
    got = sample(x, y, width)
    if got:
        print(int((time.monotonic() - shown) * 1000), *got, flush=True)
PY
strip() { python3 "$TEST_HOME/strip.py" "$@"; }
# The first capture's darkened grid on the right monitor.
first_capture_shown() { strip once 1920 700 640 | grep -Eq "^grid 1[0-4][0-9]$"; }

rounds=("without a compositing manager" "with xcompmgr")
for ROUND in "${rounds[@]}"; do
    tag=none
    if [ "$ROUND" = "with xcompmgr" ]; then start_compositor; tag=xcompmgr; fi
    rm -f "$LOG_FILE"
    start_program
    SELECTION=$(wait_window 30 "Varnex Auswahl") || fail "$ROUND: no selection window"
    wait_for 60 pages_listen || fail "$ROUND: the overlay and selection pages do not listen"

    # The first selection, of the right monitor: shown, then cancelled.
    xdotool mousemove 2600 500 key ctrl+shift+2
    wait_for 10 grep -q "selection 1 shown" "$LOG_FILE" || fail "$ROUND: the first selection was not shown"
    wait_for 20 first_capture_shown || fail "$ROUND: the first selection does not show its capture: $(strip once 1920 700 640)"
    sleep 0.5
    import -window root "$shots/selection-fresh-$tag-first.png"
    xdotool key Escape
    wait_for 5 grep -q "selection 1 ended" "$LOG_FILE" || fail "$ROUND: the first selection did not end"
    wait_for 5 sh -c "! xwininfo -id $SELECTION | grep -q IsViewable" || fail "$ROUND: the selection window stayed"
    sleep 1

    # The second, of the left monitor, watched from its show left of the main window.
    xdotool mousemove 900 500
    strip watch "$SELECTION" 0 700 640 >"$TEST_HOME/samples" 2>"$TEST_HOME/watch.err" &
    watcher=$!
    sleep 0.3
    xdotool key ctrl+shift+2
    wait "$watcher" || fail "$ROUND: the second selection was not watched: $(cat "$TEST_HOME/watch.err")"
    import -window root "$shots/selection-fresh-$tag-second.png"
    # The samples' course: each change of kind, with its time.
    awk '$2 != kind {print "  " $0; kind = $2}' "$TEST_HOME/samples"
    samples=$(wc -l <"$TEST_HOME/samples")
    earlier=$(grep -c " grid " "$TEST_HOME/samples")
    echo "$ROUND: $samples samples of the second selection, $earlier of them show the first capture"
    [ "$samples" -ge 10 ] || fail "$ROUND: only $samples samples"
    [ "$earlier" -eq 0 ] || fail "$ROUND: the second selection showed the first capture: $(grep -m 3 ' grid ' "$TEST_HOME/samples" | tr '\n' ';')"
    grep -q "selection 2 shown" "$LOG_FILE" || fail "$ROUND: the second selection was not shown"
    xdotool key Escape
    wait_for 5 grep -q "selection 2 ended" "$LOG_FILE" || fail "$ROUND: the second selection did not end"

    kill "$PROGRAM_PID"
    wait_program 15
done
echo "selection freshness e2e passed"
