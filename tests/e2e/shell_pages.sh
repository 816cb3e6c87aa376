#!/usr/bin/env bash
# The shell seen from inside its pages: main, overlay and selection (and a closable probe) load the
# embedded test pages and check replies, bytes, channels, events, the permission matrix, the
# content security policy and close requests. Then the program's own pages in "main", for a
# screenshot whose window area must be dark (the pages are dark only).
# Runs on the desktop of scripts/with-desktop, in the private home of core_common.bash.
source "$(dirname "$0")/core_common.bash"
bin=$VARNEX_BINARY_DIR/shell_harness
work=$TEST_HOME

"$bin" --seconds 120 >"$work/pages.log" 2>&1
status=$?
grep -v '^  matrix' "$work/pages.log"
if [ $status -ne 0 ]; then
    echo "shell_harness failed with exit code $status" >&2
    exit 1
fi

# The program's own pages: screenshot while "main" shows them.
"$bin" --real-pages --seconds 6 >"$work/real.log" 2>&1 &
pid=$!
sleep 5
shot=${VARNEX_SHELL_SCREENSHOT:-$work/shot.png}
import -window root "$shot"
wait $pid
cat "$work/real.log"
geometry=$(sed -n 's/^main window at \([-0-9]*\),\([-0-9]*\) size \([0-9]*\)x\([0-9]*\)$/\3x\4+\1+\2/p' "$work/real.log")
if [ -z "$geometry" ]; then
    echo "main window geometry not reported" >&2
    exit 1
fi
# Mean brightness of the window's area, 0..1: the dark theme keeps it low.
brightness=$(convert "$shot" -crop "$geometry" +repage -colorspace Gray -format '%[fx:mean]' info:)
echo "main window $geometry, mean brightness $brightness"
awk -v b="$brightness" 'BEGIN { exit !(b < 0.35) }' || { echo "main window is not dark" >&2; exit 1; }
echo "shell pages e2e passed"
