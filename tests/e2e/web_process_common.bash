# Shared by the scripts that kill the program's web process: finding it, and telling from a
# screenshot whether the main window shows its page. Sourced after core_common.bash.

# The engine's web processes below the program (their sandbox may stand between), one pid a line.
web_processes() {
    local pid
    for pid in $(ps -e -o pid=,ppid= | awk -v root="$PROGRAM_PID" '
        { parent[$1] = $2 }
        END {
            for (p in parent) {
                q = p
                for (hops = 0; q in parent && q != root && hops < 32; hops++) q = parent[q]
                if (q == root && p != root) print p
            }
        }'); do
        case $(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 1) in
            */WebKitWebProcess | WebKitWebProcess) echo "$pid" ;;
        esac
    done
}
one_web_process() { [ "$(web_processes | wc -l)" -eq 1 ]; }
# A web process runs and it is not the one given.
web_process_other_than() {
    local now
    now=$(web_processes)
    [ -n "$now" ] && ! grep -qx "$1" <<<"$now"
}

logged() { grep -qE -- "$1" "$LOG_FILE"; }
count_logged() { grep -cE -- "$1" "$LOG_FILE"; }

PYTHON=$(pil_python) || fail "no python3 with PIL"

# main_window_shot NAME: the main window into $SHOTS/NAME.png.
main_window_shot() { import -window "$MAIN" "$SHOTS/$1.png" 2>/dev/null; }

# What the main window shows, from a screenshot: "page" when much of it differs from the pages'
# dark background, its top (the settings page's header) included; "text" when only lines of light
# text in its middle do; "blank" when nothing does.
main_window_shows() {
    main_window_shot "$1" || { echo none; return; }
    "$PYTHON" - "$SHOTS/$1.png" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
width, height = image.size
background = (9, 9, 11)
marked, marked_at_top, light_rows = 0, 0, []
for y in range(0, height, 2):
    light = False
    for x in range(0, width, 2):
        pixel = image.getpixel((x, y))
        if max(abs(a - b) for a, b in zip(pixel, background)) > 24:
            marked += 1
            marked_at_top += y < height * 0.25
        if min(pixel) > 170:
            light = True
    if light:
        light_rows.append(y)
share = marked / ((width // 2) * (height // 2))
if share > 0.02 and marked_at_top:
    print("page")
elif light_rows and min(light_rows) > height * 0.25 and max(light_rows) < height * 0.75:
    print("text")
else:
    print("blank")
PY
}
main_window_shows_page() { [ "$(main_window_shows "$1")" = page ]; }
