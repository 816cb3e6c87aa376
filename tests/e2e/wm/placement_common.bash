# Shared by the window-manager checks of where the program's selection window and overlay come up:
# the harness's two monitors, other programs' windows, the panels, screenshots and the selection's
# result. Sourced after core_common.bash.
WM=${VARNEX_WM:-openbox}
WM_DIR=$VARNEX_SOURCE_DIR/tests/e2e/wm
# The monitors of scripts/with-desktop, as X,Y,WIDTH,HEIGHT.
MONITORS=(0,0,1920,1080 1920,0,1920,1080)
PYTHON=$(pil_python) || fail "no python3 with PIL"

# geometry ID: the window's WIDTHxHEIGHT+X+Y on the screen.
geometry() {
    xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}'
}

# as_geometry X,Y,WIDTH,HEIGHT: the same area written as geometry writes it.
as_geometry() {
    local x y w h
    IFS=, read -r x y w h <<<"$1"
    echo "${w}x${h}+${x}+${y}"
}

# start_backdrops: a backdrop (backdrop.py) over each monitor, below every other window, with
# BACKDROPS holding their ids. With CLICKS, the one on the right monitor writes down its clicks.
# The left one leaves the monitor's last row out: xfwm4, which counts only that monitor, takes an
# override-redirect window of the whole screen's size for a full-screen game and stops composing
# the other windows while it is there.
start_backdrops() {
    start_backdrop "$@"
    BACKDROPS=$(cat "$TEST_HOME/backdrop.id")
    python3 "$VARNEX_SOURCE_DIR/tests/e2e/backdrop.py" 0 0 1920 1079 >"$TEST_HOME/backdrop-left.id" &
    STARTED_PIDS+=($!)
    wait_for 10 test -s "$TEST_HOME/backdrop-left.id" || fail "no backdrop on the left monitor"
    BACKDROPS="$BACKDROPS $(cat "$TEST_HOME/backdrop-left.id")"
}

# start_test_window NAME [--fullscreen] [--clicks FILE] X Y WIDTH HEIGHT RRGGBB TITLE: another
# program's window (test_window.py), managed and focused as the window manager does it; its id
# lands in the variable NAME once it is shown.
start_test_window() {
    local name=$1
    shift
    python3 "$WM_DIR/test_window.py" "$@" >"$TEST_HOME/$name.id" 2>"$TEST_HOME/$name.err" &
    STARTED_PIDS+=($!)
    wait_for 10 test -s "$TEST_HOME/$name.id" || fail "no window $name: $(cat "$TEST_HOME/$name.err")"
    local id
    id=$(cat "$TEST_HOME/$name.id")
    wait_for 10 is_viewable "$id" || fail "window $name was not shown"
    printf -v "$name" '%s' "$id"
}

# activate ID: gives the window the focus as a user's click on it would, through the window
# manager; true once X has the focus in it.
activate() {
    xdotool windowactivate "$1" >/dev/null 2>&1
    wait_for 5 focus_in "$1"
}

# top_level ID: the child of the root that holds the window (its frame, or itself), in decimal.
top_level() {
    python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
window = ctypes.c_ulong(int(sys.argv[1], 0))
while True:
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                        ctypes.byref(count)) or parent.value == 0:
        sys.exit(1)
    if parent.value == root.value:
        print(window.value)
        break
    window = parent
PY
}

# focus_in ID: X has the input focus in the window, its frame or one of its children.
focus_in() {
    local focus
    focus=$(xdotool getwindowfocus 2>/dev/null) || return 1
    [ "$focus" = "$1" ] && return 0
    [ "$(top_level "$focus")" = "$(top_level "$1")" ]
}

# focus_settles_in ID: within 5 s X has the focus in the window (focus_in), and still half a second
# later: some window managers take it back a moment after it went to a window they do not manage.
focus_settles_in() {
    wait_for 5 focus_in "$1" || return 1
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        sleep 0.05
        focus_in "$1" || return 1
    done
}

# panels_on X,Y,WIDTH,HEIGHT: the panels along the monitor's top or bottom edge (panels.py),
# "X Y WIDTH HEIGHT" a line; the program's windows and the backdrops are left out.
panels_on() {
    local own
    own=$(for title in Varnex "Varnex Overlay" "Varnex Auswahl"; do window_id "$title"; done)
    python3 "$WM_DIR/panels.py" "$1" --not ${BACKDROPS:-} $own
}

# still_shot FILE: a screenshot of the screen once two in a row are the same (at most 5 s), so
# that nothing was still being drawn.
still_shot() {
    local end=$((SECONDS + 5))
    import -window root "$1.a.png"
    while :; do
        sleep 0.3
        import -window root "$1"
        cmp -s <(convert "$1" rgb:-) <(convert "$1.a.png" rgb:-) && break
        ((SECONDS > end)) && break
        mv "$1" "$1.a.png"
    done
    rm -f "$1.a.png"
}

# selection_rect N: "X Y WIDTH HEIGHT" of the rectangle that selection N ended with, from the log.
selection_rect() {
    sed -n "s/.*selection $1 ended: Selected { rect: Rect { x: \([0-9]*\), y: \([0-9]*\), width: \([0-9]*\), height: \([0-9]*\) } }.*/\1 \2 \3 \4/p" \
        "$LOG_FILE"
}

# drag X1 Y1 X2 Y2: the left button pressed at one place and let go at the other, with the
# pointer moved in between as a hand does.
drag() {
    xdotool mousemove "$1" "$2" mousedown 1
    xdotool mousemove $((($1 + $3) / 2)) $((($2 + $4) / 2))
    xdotool mousemove "$3" "$4"
    sleep 0.2
    xdotool mouseup 1
}

# colour_share FILE X,Y,WIDTH,HEIGHT RRGGBB: the per cent of the area's pixels in a screenshot that
# show the colour (each channel within 12 levels), as a whole number.
colour_share() {
    "$PYTHON" - "$@" <<'PY'
import sys
from PIL import Image
x, y, w, h = map(int, sys.argv[2].split(","))
want = [int(sys.argv[3][i:i + 2], 16) for i in (0, 2, 4)]
pixels = list(Image.open(sys.argv[1]).convert("RGB").crop((x, y, x + w, y + h)).getdata())
same = sum(1 for p in pixels if all(abs(p[i] - want[i]) <= 12 for i in range(3)))
print(same * 100 // len(pixels))
PY
}

# in_client_list ID: the window manager lists the window among the windows it manages, which task
# bars and window switchers show unless the window asks them not to.
in_client_list() {
    local id
    for id in $(xprop -root -notype _NET_CLIENT_LIST 2>/dev/null | sed -n 's/^[^#]*# //p' | tr -d ','); do
        [ $((id)) -eq "$1" ] && return 0
    done
    return 1
}

# hide_main_window: the main window closed, which only hides it, so that it neither lies below
# the program's other windows nor, where the window manager lays windows out (i3), takes room.
hide_main_window() {
    local main
    main=$(wait_window 20 Varnex) || fail "no main window"
    wait_for 10 is_viewable "$main" || fail "main window not shown"
    wmctrl -i -c "$main"
    wait_for 5 sh -c "! xwininfo -id $main | grep -q IsViewable" || fail "the close request did not hide the main window"
}
