# Shared by the end-to-end scripts: a private home per run inside the desktop harness's work
# folder, the program under test, and small waits. Sourced, not run.
set -uo pipefail

# Only on the desktop of scripts/with-desktop: never on the user's display, bus or keyring.
# 77 tells CTest that the script was skipped.
harness=${VARNEX_TEST_DESKTOP:-}
if [ "${harness:0:1}" != / ] || [ ! -d "$harness" ]; then
    echo "SKIP: needs the desktop harness (scripts/with-desktop)" >&2
    exit 77
fi

: "${VARNEX_BINARY_DIR:?}"
PROGRAM=${VARNEX_PROGRAM:-$VARNEX_BINARY_DIR/varnex-test}
IDENTIFIER=dev.varnex.desktop.screen.answers

TEST_HOME=$(mktemp -d "$VARNEX_TEST_DESKTOP/e2e.XXXXXX")
export HOME=$TEST_HOME
export XDG_CONFIG_HOME=$TEST_HOME/config
export XDG_STATE_HOME=$TEST_HOME/state
export XDG_CACHE_HOME=$TEST_HOME/cache
export XDG_DATA_HOME=$TEST_HOME/data
export XDG_RUNTIME_DIR=$TEST_HOME/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# The keyring and bus of the harness stay reachable through their own variables.
DATA_DIR=$XDG_CONFIG_HOME/$IDENTIFIER
LOG_FILE=$XDG_STATE_HOME/$IDENTIFIER/logs/Varnex.log

STARTED_PIDS=()
cleanup_started() {
    for pid in "${STARTED_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${STARTED_PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$TEST_HOME"
}
trap cleanup_started EXIT

# The ends of the program's log and standard error, for a failure report.
show_program_output() {
    echo "--- program log" >&2
    tail -n 40 "$LOG_FILE" >&2 2>/dev/null
    echo "--- program stderr" >&2
    tail -n 20 "$TEST_HOME/program.err" >&2 2>/dev/null
}

fail() {
    echo "FAIL: $*" >&2
    show_program_output
    exit 1
}

# wait_for SECONDS CMD…: true once CMD succeeds.
wait_for() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    while ((SECONDS <= end)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# The id of the program's toplevel with exactly this title (first match).
window_id() {
    xdotool search --all --name "^$1\$" 2>/dev/null | while read -r w; do
        [ "$(xprop -id "$w" WM_CLASS 2>/dev/null | grep -c varnex)" -gt 0 ] && echo "$w" && break
    done
}

# True while some window, the program's or not, has exactly this title.
window_titled() { [ -n "$(xdotool search --all --name "^$1\$" 2>/dev/null)" ]; }

# wait_window SECONDS TITLE: the id of the program's toplevel with this title, once it has one.
wait_window() {
    local id end=$((SECONDS + $1))
    while ((SECONDS <= end)); do
        id=$(window_id "$2")
        [ -n "$id" ] && echo "$id" && return 0
        sleep 0.1
    done
    return 1
}

# close_by_keyboard WINDOW: Alt+F4 as a user presses it, once the window holds the focus. The key
# goes through XTEST to the server's focus, where the window manager's binding takes it. (Named
# with a window, or chained after windowactivate, xdotool sends it as a synthetic event to that
# window whenever it does not find the focus there at that moment, and no window manager sees that.)
close_by_keyboard() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    wait_for 5 focus_is "$1" || return 1
    xdotool key --clearmodifiers alt+F4
}
focus_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

map_state() {
    xwininfo -id "$1" 2>/dev/null | sed -n 's/.*Map State: //p'
}

is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }

start_tray_host() {
    trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
        --SetDockType true >/dev/null 2>&1 &
    STARTED_PIDS+=($!)
    wait_for 5 sh -c "xwininfo -root -tree | grep -q '\"panel\"'" || fail "tray host did not start"
}

# The tray icon: the program's window inside the tray host's panel (only there: the main window
# has the same name).
tray_icon_id() {
    local panel
    panel=$(xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ {print $1; exit}')
    [ -n "$panel" ] || return 0
    xwininfo -id "$panel" -tree | awk '/"Varnex"/ {print $1; exit}'
}

# The top-level windows whose window type says pop-up menu, mapped or not (decimal ids).
popup_menu_windows() {
    python3 -c '
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
kind = x.XInternAtom(d, b"_NET_WM_WINDOW_TYPE", 0)
popup = x.XInternAtom(d, b"_NET_WM_WINDOW_TYPE_POPUP_MENU", 0)
root, parent = ctypes.c_ulong(), ctypes.c_ulong()
children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
x.XQueryTree(d, x.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
for i in range(count.value):
    w = children[i]
    actual, fmt, items, rest, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x.XGetWindowProperty(d, w, kind, 0, 8, 0, 4, ctypes.byref(actual), ctypes.byref(fmt), ctypes.byref(items),
                            ctypes.byref(rest), ctypes.byref(data)) != 0 or not data.value:
        continue
    atoms = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
    if popup in [atoms[k] for k in range(items.value)]:
        print(w)
'
}

# tray_menu KEYS…: opens the tray icon's menu with the right button and types KEYS once it is up.
tray_menu() {
    local icon
    wait_for 20 tray_icon_shown || fail "no tray icon"
    icon=$(tray_icon_id)
    xdotool mousemove --window "$icon" 8 8 click 3
    wait_for 5 tray_menu_up || fail "the tray menu did not open"
    xdotool key "$@"
}

tray_menu_up() {
    local w
    for w in $(popup_menu_windows); do
        is_viewable "$w" && return 0
    done
    return 1
}

# The menu: "Öffnen", then "Beenden".
quit_from_tray() { tray_menu Down Down Return; }

tray_icon_shown() { [ -n "$(tray_icon_id)" ]; }

start_program() {
    "$PROGRAM" >"$TEST_HOME/program.out" 2>"$TEST_HOME/program.err" &
    PROGRAM_PID=$!
    STARTED_PIDS+=($PROGRAM_PID)
}

# Waits for the program's end; sets PROGRAM_RC.
wait_program() {
    local seconds=$1
    local end=$((SECONDS + seconds))
    while kill -0 "$PROGRAM_PID" 2>/dev/null; do
        ((SECONDS > end)) && fail "program did not end within ${seconds}s"
        sleep 0.1
    done
    wait "$PROGRAM_PID"
    PROGRAM_RC=$?
}

# A Python with Pillow (the system's), for measuring screenshots.
pil_python() {
    local candidate
    for candidate in python3 /usr/bin/python3; do
        "$candidate" -c 'import PIL' 2>/dev/null && echo "$candidate" && return 0
    done
    return 1
}

# patch_brightness [--max] FILE PATCH…: the median brightness (0-255) of each patch of a
# screenshot, given as X,Y,WIDTH,HEIGHT in screen pixels, in order; with --max each as the pair
# "median brightest". Runs the Python with Pillow in PYTHON (pil_python).
patch_brightness() {
    local with_max=0
    [ "$1" = --max ] && with_max=1 && shift
    "$PYTHON" - "$with_max" "$@" <<'PY'
import sys
from PIL import Image, ImageStat
with_max, shot = sys.argv[1] == "1", Image.open(sys.argv[2]).convert("L")
out = []
for patch in sys.argv[3:]:
    x, y, w, h = map(int, patch.split(","))
    stat = ImageStat.Stat(shot.crop((x, y, x + w, y + h)))
    out.append(f"{int(stat.median[0])} {int(stat.extrema[0][1])}" if with_max else str(int(stat.median[0])))
print(" ".join(out))
PY
}

# settle_shot FILE CONDITION [--max] PATCH…: screenshots into FILE until two in a row give the
# same patch_brightness figures and the python CONDITION on their list b holds (at most 15 s: the
# screen may still be catching up); leaves the figures in FIGURES.
settle_shot() {
    local file=$1 condition=$2 previous='' flags=()
    shift 2
    [ "$1" = --max ] && flags=(--max) && shift
    local end=$((SECONDS + 15))
    while :; do
        FIGURES=
        import -window root "$file" && FIGURES=$(patch_brightness "${flags[@]}" "$file" "$@")
        if [ -n "$FIGURES" ] && [ "$FIGURES" = "$previous" ] &&
            python3 -c "import sys; b = list(map(int, sys.argv[1:])); sys.exit(0 if ($condition) else 1)" $FIGURES; then
            return 0
        fi
        ((SECONDS > end)) && return 1
        previous=$FIGURES
        sleep 0.3
    done
}

# True while a compositing manager owns the screen's _NET_WM_CM_S0 selection: only then do the
# program's transparent windows come up transparent.
compositor_running() {
    python3 -c '
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) else 1)
'
}

# Start it before the program: a window is made transparent or opaque when it is created.
start_compositor() {
    xcompmgr >"$TEST_HOME/xcompmgr.log" 2>&1 &
    STARTED_PIDS+=($!)
    wait_for 10 compositor_running || fail "compositing manager did not start"
}

# The test build's sign, with VARNEX_TEST_TRACE=1, that the overlay and selection pages listen to
# every event a capture sends them (the shortcuts are registered by then): a press from now on
# reaches ready pages.
pages_listen() { grep -q '^trace listening 0 ' "$TEST_HOME/program.err"; }

# page_text WINDOW: the text of the window's page as a user would take it: all of it selected and
# copied, then read from the clipboard. Prints nothing when the page copied nothing.
page_text() {
    local marker="nothing copied $$.$RANDOM" text='' end
    printf '%s' "$marker" | xclip -selection clipboard -i
    xdotool windowactivate --sync "$1" key --clearmodifiers ctrl+a ctrl+c
    end=$((SECONDS + 5))
    while ((SECONDS <= end)); do
        text=$(xclip -o -selection clipboard 2>/dev/null)
        [ "$text" != "$marker" ] && break
        sleep 0.1
    done
    [ "$text" != "$marker" ] && printf '%s\n' "$text"
}

# write_default_settings [JSON]: settings.json as the main page's first start writes it, the
# defaults of ui/defaults.json; the members of JSON, when given, are merged into them first (an
# object into an object, anything else in place), e.g. '{"overlay": {"opacity": 100}}'.
write_default_settings() {
    local extra='{}'
    (($#)) && extra=$1
    mkdir -p "$DATA_DIR"
    node -e 'const d = require(process.argv[1]); delete d.$comment;
    const merge = (into, from) => {
        for (const [key, value] of Object.entries(from))
            into[key] = value && typeof value === "object" && !Array.isArray(value) &&
                into[key] && typeof into[key] === "object" ? merge(into[key], value) : value;
        return into;
    };
    merge(d, JSON.parse(process.argv[2]));
    process.stdout.write(JSON.stringify({ settings: d }, null, 2));' \
        "$VARNEX_SOURCE_DIR/ui/defaults.json" "$extra" >"$DATA_DIR/settings.json"
}

# start_ai_standin [SERVER [ARG…]]: a loopback stand-in of the AI, tests/e2e/SERVER
# (overlay_ai_server.mjs when none is given) with its port file, the log AI_LOG (a line a
# request) and ARGs; the program under test asks it, with a test key. The stand-in reads its
# VARNEX_AI_* variables at its start: give them as assignments before the call.
start_ai_standin() {
    local server=${1:-overlay_ai_server.mjs}
    shift
    AI_LOG=$TEST_HOME/ai.log
    : >"$AI_LOG"
    node "$VARNEX_SOURCE_DIR/tests/e2e/$server" "$TEST_HOME/ai.port" "$AI_LOG" "$@" &
    STARTED_PIDS+=($!)
    wait_for 10 test -s "$TEST_HOME/ai.port" || fail "AI stand-in did not start"
    export VARNEX_TEST_API_BASE="http://127.0.0.1:$(cat "$TEST_HOME/ai.port")/v1"
    export OPENAI_API_KEY=sk-e2e-test
}

# The processes below PID (the web engine may start its own through a sandbox helper).
descendants() {
    local parent=$1 child
    for child in $(ps -o pid= --ppid "$parent"); do
        echo "$child"
        descendants "$child"
    done
}
# engine_processes PID, engine_names PID: the web engine's processes below the program PID.
engine_processes() {
    local pid
    for pid in $(descendants "$1"); do
        case "$(cat "/proc/$pid/comm" 2>/dev/null)" in WebKit*) echo "$pid" ;; esac
    done
}
engine_names() { engine_processes "$1" | while read -r p; do cat "/proc/$p/comm" 2>/dev/null; done; }
# has_engine PID NAME: a process of the engine called NAME… runs below PID.
has_engine() { grep -q "^$2" <<<"$(engine_names "$1")"; }
# engines_lack_api_key PID: the program PID has its web and network process, and neither has
# OPENAI_API_KEY in its environment; fails otherwise.
engines_lack_api_key() {
    local pid
    wait_for 20 has_engine "$1" WebKitWebProces || fail "no web process below the program ($1)"
    wait_for 20 has_engine "$1" WebKitNetworkP || fail "no network process below the program ($1)"
    for pid in $(engine_processes "$1"); do
        if tr '\0' '\n' <"/proc/$pid/environ" | grep -q "^OPENAI_API_KEY="; then
            fail "$(cat "/proc/$pid/comm") ($pid) has OPENAI_API_KEY in its environment"
        fi
    done
}

# The requests the stand-in got so far; read afresh on every try of wait_for.
requests() { wc -l <"$AI_LOG"; }
at_least_requests() { [ "$(requests)" -ge "$1" ]; }

# start_backdrop [CLICKS]: a bright window over the right monitor, where the overlay appears;
# with CLICKS it writes down there every click it gets, "X Y" a line.
start_backdrop() {
    python3 "$VARNEX_SOURCE_DIR/tests/e2e/backdrop.py" 1920 0 1920 1080 "$@" >"$TEST_HOME/backdrop.id" \
        2>"$TEST_HOME/backdrop.err" &
    STARTED_PIDS+=($!)
    wait_for 10 test -s "$TEST_HOME/backdrop.id" || fail "no backdrop window: $(cat "$TEST_HOME/backdrop.err")"
}

# True once the main window is shown; leaves its id in MAIN. It is the program's viewable
# toplevel titled "Varnex": the title search ignores case, and GTK's unmapped group leader carries
# the program's name and class too.
main_window() {
    local w
    MAIN=
    for w in $(xdotool search --all --name '^Varnex$' 2>/dev/null); do
        if xprop -id "$w" WM_CLASS 2>/dev/null | grep -q varnex && is_viewable "$w"; then
            MAIN=$w
            return 0
        fi
    done
    return 1
}

# The windows from the root down to the one that takes a pointer event at the pointer's place
# (decimal ids, one a line): the X server leaves out windows whose input shape is empty.
windows_under_pointer() {
    python3 - <<'PY'
import ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
w = x.XDefaultRootWindow(d)
root, child = ctypes.c_ulong(), ctypes.c_ulong()
ints = [ctypes.c_int() for _ in range(4)]
mask = ctypes.c_uint()
while True:
    x.XQueryPointer(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.byref(root), ctypes.byref(child),
                    *[ctypes.byref(i) for i in ints], ctypes.byref(mask))
    if not child.value:
        break
    w = child.value
    print(w)
PY
}
overlay_under_pointer() { windows_under_pointer | grep -qx "$OVERLAY"; }
