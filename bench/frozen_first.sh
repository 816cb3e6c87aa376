#!/usr/bin/env bash
# The region capture's first frame on the pixels, on one window manager (run by scripts/bench-road
# under the desktop harness with --wm): for each press of the region shortcut, the time from the
# shortcut in the core until a strip of the screen shows the frozen screenshot (darkened, as the
# selection page shows it), sampled as fast as the X server gives it, the time until the screen
# first showed anything but the live screen, and whether any sample in between showed anything
# but the live screen or the frozen one. Prints one line of figures.
source "$VARNEX_SOURCE_DIR/tests/e2e/core_common.bash"
source "$VARNEX_SOURCE_DIR/tests/e2e/wm/road_common.bash"
presses=${VARNEX_BENCH_PRESSES:-7}
PYTHON=/usr/bin/python3

road_standin
frozen_backdrop
road_program
xdotool mousemove $ROAD_POINTER
times=() changes=() shown=() failures=0 failure=
for ((i = 0; i < presses; i++)); do
    before=$(grep -c '^trace shown ' "$TEST_HOME/program.err")
    if ! frozen_round; then
        failures=$((failures + 1))
        failure=$FROZEN_FAILURE
    fi
    [ -n "$FROZEN_MS" ] && times+=("$FROZEN_MS")
    [ -n "$FROZEN_CHANGE_MS" ] && changes+=("$FROZEN_CHANGE_MS")
    # The core's own stamp of the window steps' end, for comparison.
    shortcut=$(grep '^trace shortcut ' "$TEST_HOME/program.err" | tail -1 | awk '{print $4}')
    at=$(grep '^trace shown ' "$TEST_HOME/program.err" | sed -n "$((before + 1))p" | awk '{print $4}')
    [ -n "$at" ] && shown+=($((at - shortcut)))
    sleep 0.3
done
"$PYTHON" - "$WM_NAME" "$presses" "$failures" "${times[*]:-}" "${changes[*]:-}" "${shown[*]:-}" "$failure" <<'PY'
import statistics, sys
wm, presses, failures, times, changes, shown, failure = sys.argv[1:8]
def row(values):
    values = [int(v) for v in values.split()]
    if not values:
        return "-"
    return f"{statistics.median(values):.0f} (min {min(values)}, max {max(values)}, n {len(values)})"
line = (f"{wm:8s} shortcut -> frozen on screen {row(times)}; -> first change on screen {row(changes)}; "
        f"-> shown in the core {row(shown)}; {failures} of {presses} presses showed something else")
print(line + (f": {failure[:400]}" if failure else ""))
PY
