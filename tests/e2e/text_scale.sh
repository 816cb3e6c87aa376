#!/usr/bin/env bash
# The windows follow the text scale the pages render at, on the real program: at 1x, 1.5x and 2x
# text (Xft.dpi through xrdb, or GDK_DPI_SCALE) the overlay is placed and sized in the pages'
# pixels, its panel shows whole, as tall for its answer as at 1x times the scale, and the main
# window holds its whole page with the margins the page keeps to its right and bottom edges.
# Screenshots land in $VARNEX_BINARY_DIR/e2e-screenshots/text-scale-*.png.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"
shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"
PYTHON=$(pil_python) || fail "no python3 with PIL"
compositor_running && fail "this test wants a desktop without a compositing manager"

start_ai_standin
write_default_settings
start_backdrop

geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'; }
# extent FILE X Y W H DARK: the first and last column and row inside the rectangle that hold a
# pixel darker (DARK=1: the panel over the backdrop) or brighter (DARK=0: the page's content over
# its background) than the surrounding surface, relative to the rectangle.
extent() {
    "$PYTHON" - "$@" <<'PY'
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("L")
x, y, w, h, dark = map(int, sys.argv[2:7])
px = shot.crop((x, y, x + w, y + h)).load()
hit = (lambda v: v < 70) if dark else (lambda v: v > 25)
cols = [c for c in range(w) if any(hit(px[c, r]) for r in range(h))]
rows = [r for r in range(h) if any(hit(px[c, r]) for c in range(w))]
print(*(cols[0], cols[-1], rows[0], rows[-1]) if cols else "none")
PY
}

# Each round: its name, the text scale, the Xft.dpi resource, GDK_DPI_SCALE ("" for none).
# The desktop's resources are the next test's too: put them back however this one ends.
resources=$(xrdb -query 2>/dev/null)
restore_resources() {
    if [ -n "$resources" ]; then xrdb -load <<<"$resources"; else xrdb -remove; fi
    cleanup_started
}
trap restore_resources EXIT
rounds=(
    "1x 1 96 "
    "1.5x-xft 1.5 144 "
    "2x-xft 2 192 "
    "2x-gdk-dpi-scale 2 96 2"
)
panel_height_1x=
for round in "${rounds[@]}"; do
    read -r name scale dpi dpi_scale <<<"$round"
    echo "Xft.dpi: $dpi" | xrdb -merge
    if [ -n "$dpi_scale" ]; then export GDK_DPI_SCALE=$dpi_scale; else unset GDK_DPI_SCALE; fi
    rm -f "$LOG_FILE"
    start_program
    OVERLAY=$(wait_window 30 "Varnex Overlay") || fail "$name: no overlay window"
    MAIN=$(wait_window 30 Varnex) || fail "$name: no main window"
    sleep 3

    xdotool mousemove 2600 500 key ctrl+shift+1
    wait_for 20 grep -q "ai request .* done" "$LOG_FILE" || fail "$name: no answer"
    wait_for 5 is_viewable "$OVERLAY" || fail "$name: overlay not shown"
    sleep 2
    file=$shots/text-scale-$name.png
    import -window root "$file" || fail "$name: no screenshot"

    # The overlay: 428 of the pages' pixels wide and 12 from the work area's top right corner.
    read -r ox oy ow oh <<<"$(geometry "$OVERLAY")"
    read -r want_w margin <<<"$(python3 -c "import math, sys; s = float(sys.argv[1])
print(math.floor(428 * s + 0.5), math.floor(12 * s + 0.5))" "$scale")"
    [ "$ow" = "$want_w" ] && [ "$ox" = $((3840 - want_w - margin)) ] && [ "$oy" = "$margin" ] ||
        fail "$name: overlay at $ox,$oy ${ow}x$oh, want ${want_w} wide at $((3840 - want_w - margin)),$margin"
    read -r left right top bottom <<<"$(extent "$file" "$ox" "$oy" "$ow" "$oh" 1)"
    echo "$name: overlay ${ow}x$oh at $ox,$oy; panel columns $left-$right rows $top-$bottom"
    [ "$left" -le 1 ] && [ "$right" -ge $((ow - 2)) ] || fail "$name: the panel is cut: columns $left-$right of $ow"
    panel_height=$((bottom - top + 1))
    [ -n "$panel_height_1x" ] || panel_height_1x=$panel_height
    # Cut off, the panel is shorter than its content at this scale; lines may wrap apart at
    # another scale, so it may be taller.
    python3 -c "import sys; h, h1, s = map(float, sys.argv[1:]); sys.exit(0 if h >= 0.94 * h1 * s else 1)" \
        "$panel_height" "$panel_height_1x" "$scale" ||
        fail "$name: the panel is $panel_height high, $panel_height_1x at 1x: not its whole content"
    [ "$bottom" -lt $((oh - 1)) ] || fail "$name: the panel reaches the window's bottom edge: cut off"

    # The main window: the page keeps 20 of its pixels right of the header's button (the header
    # is 49 high, its bottom border spans the page); its last row ends well above the window's
    # bottom edge.
    read -r mx my mw mh <<<"$(geometry "$MAIN")"
    header=$(python3 -c "import sys; print(int(44 * float(sys.argv[1])))" "$scale")
    read -r _ right _ _ <<<"$(extent "$file" "$mx" "$my" "$mw" "$header" 0)"
    read -r _ _ top bottom <<<"$(extent "$file" "$mx" "$my" "$mw" "$mh" 0)"
    echo "$name: main window ${mw}x$mh; header content up to column $right, content rows $top-$bottom"
    right_margin=$((mw - 1 - right)) bottom_margin=$((mh - 1 - bottom))
    python3 -c "import sys; r, b, s = map(float, sys.argv[1:]); sys.exit(0 if r >= 16 * s and b >= 20 * s else 1)" \
        "$right_margin" "$bottom_margin" "$scale" ||
        fail "$name: the main page is cut: $right_margin px right of its content, $bottom_margin below"

    kill "$PROGRAM_PID"
    wait_program 15
done
echo "text scale e2e passed; screenshots in $shots"
