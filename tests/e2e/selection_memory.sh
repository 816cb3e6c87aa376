#!/usr/bin/env bash
# The full-screen selection window draws through X shared memory in pools sized for it (64 MiB
# at 1080p). Once a selection has ended and its window is hidden, the program must not keep such
# a pool: repeated selections would otherwise leave it resident between them.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

export VARNEX_TEST_API_BASE="http://127.0.0.1:9/v1"
export OPENAI_API_KEY=sk-e2e-test
write_default_settings

# The program's System V shared memory mappings of at least 32 MiB, one size in KiB a line.
large_segments() {
    local range rest
    grep SYSV "/proc/$PROGRAM_PID/maps" | while read -r range rest; do
        local kib=$(((0x${range#*-} - 0x${range%-*}) / 1024))
        ((kib >= 32768)) && echo "$kib"
    done
}
holds_large_segment() { [ -n "$(large_segments)" ]; }
holds_no_large_segment() { ! holds_large_segment; }

start_program
SELECTION=$(wait_window 15 "Varnex Auswahl") || fail "no selection window"
sleep 2
xdotool mousemove 2600 500

for round in 1 2; do
    xdotool key ctrl+shift+2
    wait_for 10 is_viewable "$SELECTION" || fail "selection window not shown (round $round)"
    # While it is on screen the pool exists: without it, this test would show nothing.
    wait_for 10 holds_large_segment || fail "no shared memory pool while the selection is shown (round $round)"
    xdotool key Escape
    wait_for 10 sh -c "! xwininfo -id $SELECTION | grep -q IsViewable" || fail "Escape did not end the selection"
    wait_for 5 holds_no_large_segment ||
        fail "a hidden selection window still holds $(large_segments | paste -sd' ') KiB of shared memory (round $round)"
done
kill -0 "$PROGRAM_PID" || fail "program ended"
echo "PASS"
