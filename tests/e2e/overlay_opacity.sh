#!/usr/bin/env bash
# The overlay's opacity on the real program under a compositing manager: the panel over a bright
# backdrop is dark at 100 %, shows the backdrop through once 65 % is saved in the main window's
# "Allgemein" tab, and is dark again once 100 % is saved, all without a restart. The panel's
# brightness is measured in screenshots, which land in $VARNEX_SHOTS when it is set.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
SHOTS=${VARNEX_SHOTS:-$TEST_HOME/shots}
mkdir -p "$SHOTS"
SETTINGS=$DATA_DIR/settings.json

PYTHON=$(pil_python) || fail "no python3 with PIL"

start_compositor
start_backdrop

start_ai_standin

# The defaults, but an opaque overlay to start from.
write_default_settings '{"overlay": {"opacity": 100}}'

# click X Y: a left click at page coordinates of the main window (the page fills it).
click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; sleep 0.5; }
window_origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    END {print x, y}'; }
saved_opacity() { grep -q "\"opacity\": $1\$" "$SETTINGS"; }

# measure NAME: a screenshot of the whole screen as NAME, and the median brightness (0-255) of
# four patches: two of the panel's bare background (header between name and badge, body right
# of the short answer lines), one of the overlay window below the panel, one of the backdrop.
measure() {
    local file=$SHOTS/overlay-opacity-$1.png x y
    read -r x y <<<"$(window_origin "$OVERLAY")"
    import -window root "$file" || return 1
    "$PYTHON" - "$file" "$x" "$y" <<'EOF'
import sys
from PIL import Image, ImageStat
shot = Image.open(sys.argv[1]).convert("L")
ox, oy = int(sys.argv[2]), int(sys.argv[3])
def median(x, y, w, h):
    return ImageStat.Stat(shot.crop((x, y, x + w, y + h))).median[0]
print(median(ox + 120, oy + 14, 120, 16), median(ox + 200, oy + 106, 190, 30),
      median(ox + 100, oy + 400, 200, 40), median(2400, 600, 120, 80))
EOF
}

# settle NAME CONDITION: measures until two measurements in a row agree and the python CONDITION
# on header, body, outside and backdrop holds (at most 15 s: the screen may still be catching up);
# leaves the figures in FIGURES and the condition's outcome in the return code.
settle() {
    local name=$1 condition=$2 previous='' figures
    local end=$((SECONDS + 15))
    while :; do
        FIGURES=$(measure "$name") || FIGURES=
        read -ra figures <<<"$FIGURES"
        if [ -n "$FIGURES" ] && [ "$FIGURES" = "$previous" ] && "$PYTHON" -c "
import sys
header, body, outside, backdrop = map(float, sys.argv[1:5])
sys.exit(0 if ($condition) else 1)" "${figures[@]}"; then
            return 0
        fi
        ((SECONDS > end)) && return 1
        previous=$FIGURES
        sleep 0.3
    done
}

# The brightness (0-255) of a pixel of the main window, at page coordinates.
main_pixel() {
    import -window "$MAIN" "$TEST_HOME/main.png" &&
        "$PYTHON" -c 'import sys; from PIL import Image
print(Image.open(sys.argv[1]).convert("L").getpixel((int(sys.argv[2]), int(sys.argv[3]))))' \
            "$TEST_HOME/main.png" "$1" "$2"
}
# The slider's track runs at y 207 from x 35 to 485, filled bright from its start to the thumb:
# at 300 it is bright for 100 and dark for 65.
slider_at() {
    local brightness
    brightness=$(main_pixel 300 207) || return 1
    if [ "$1" = 100 ]; then ((brightness > 150)); else ((brightness < 100)); fi
}
# The tab "Allgemein" of the open dialog: clicked until its slider shows (the dialog may still be
# opening).
show_general_tab() { click 426 145 && slider_at "$CURRENT"; }
# A click on the thumb focuses it and keeps its value; the thumb stays inside the track. An earlier
# try may have got there after its look: a click at the old place would move the thumb back.
move_slider() {
    slider_at "$2" && return 0
    click $((35 + 8 + 434 * (CURRENT - 65) / 35)) 207
    xdotool key "$1"
    sleep 0.3
    slider_at "$2"
}
# "Speichern" is clicked until settings.json holds the value: the button may not be enabled yet.
save_opacity() { click 445 497 && saved_opacity "$1"; }

# set_opacity KEY VALUE: in the dialog's "Allgemein" tab, moves the slider with KEY to VALUE and
# saves.
set_opacity() {
    wait_for 15 move_slider "$1" "$2" || fail "the slider did not move to $2"
    shot_main "slider-$2"
    wait_for 15 save_opacity "$2" || fail "opacity $2 was not saved: $(grep opacity "$SETTINGS")"
    CURRENT=$2
}
shot_main() { import -window "$MAIN" "$SHOTS/overlay-opacity-main-$1.png"; }

start_program
wait_for 20 main_window || fail "no main window"
OVERLAY=$(wait_window 20 "Varnex Overlay") || fail "no overlay window"
sleep 2

# The overlay shows an answer at the top right of the right monitor, over the backdrop.
xdotool mousemove 2600 500
xdotool key ctrl+shift+1
wait_for 10 is_viewable "$OVERLAY" || fail "overlay not shown after ctrl+shift+1"
wait_for 15 at_least_requests 1 || fail "no AI request"
wait_for 15 grep -q "ai request .* done" "$LOG_FILE" || fail "the answer did not end"
read -r ox oy <<<"$(window_origin "$OVERLAY")"
[ "$ox $oy" = "3400 12" ] || fail "overlay not at the top right of the right monitor: $ox $oy"

# At 100 % the panel hides the backdrop; the window around it does not.
settle opaque "header < 60 and body < 60 and outside > 200 and backdrop > 200" ||
    fail "panel at 100 %: header body outside backdrop = $FIGURES"
read -r dark_header dark_body _ backdrop <<<"$FIGURES"
echo "at 100 %: header body outside backdrop = $FIGURES"

# The settings dialog on the main page, at its "Allgemein" tab.
CURRENT=100
click 445 24 # "Einstellungen"
wait_for 15 show_general_tab || fail "no slider in the settings dialog"
shot_main general

# At 65 % each panel pixel is 65 % of the panel's colour over 35 % of the backdrop. Darker than
# that means a stale opacity or the engine piling frames on frames (which turns the panel opaque).
blend() { "$PYTHON" -c "import sys; print(0.65 * float(sys.argv[1]) + 0.35 * float(sys.argv[2]))" "$1" "$2"; }
want_header=$(blend "$dark_header" "$backdrop")
want_body=$(blend "$dark_body" "$backdrop")
set_opacity Home 65
settle translucent "abs(header - $want_header) < 20 and abs(body - $want_body) < 20 and outside > 200" ||
    fail "panel at 65 %: header body outside backdrop = $FIGURES, expected header $want_header body $want_body"
echo "at 65 %: header body outside backdrop = $FIGURES (expected about $want_header $want_body)"

set_opacity End 100
settle opaque-again "abs(header - $dark_header) < 12 and abs(body - $dark_body) < 12 and outside > 200" ||
    fail "panel back at 100 %: header body outside backdrop = $FIGURES, expected $dark_header $dark_body"
echo "back at 100 %: header body outside backdrop = $FIGURES"

kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the program ended"
[ "$(window_id "Varnex Overlay")" = "$OVERLAY" ] || fail "the overlay window was made anew"
[ "$(requests)" -eq 1 ] || fail "the overlay asked the AI again"
echo "overlay opacity e2e passed"
