#!/usr/bin/env bash
# A second start while the user works in another program: the main window gets the focus and
# comes above the other program's window, whether the main window was shown below it or closed.
# Window managers that keep programs from stealing the focus let that through only for a user
# action newer than the other window's last one, which the second start hands over; the main
# window's own last one (a click here) is older.
source "$(dirname "$0")/../core_common.bash"
source "$(dirname "$0")/road_common.bash"
# A Python with GTK's bindings (the system's) for the other program.
for PYTHON in python3 /usr/bin/python3 ""; do "${PYTHON:-false}" -c 'import gi' 2>/dev/null && break; done
[ -n "$PYTHON" ] || fail "no Python with GTK's bindings (python3-gi)"

active_window() { xdotool getactivewindow 2>/dev/null; }
is_active() { [ "$(active_window)" = "$1" ]; }
# The X server's pick at the pointer's place goes through the main window: nothing covers it there.
main_on_top() { windows_under_pointer | grep -qx "$MAIN"; }

# A window's last user time: the later one of its own and of the window it names for keeping it.
user_time() {
    local holder w
    holder=$(xprop -id "$1" -notype 32x ' $0' _NET_WM_USER_TIME_WINDOW 2>/dev/null | awk '{print $2}')
    for w in "$1" $([[ $holder == 0x* ]] && echo "$holder"); do
        xprop -id "$w" -notype 32c ' $0\n' _NET_WM_USER_TIME 2>/dev/null | awk '$2 ~ /^[0-9]+$/ {print $2}'
    done | sort -n | tail -1
}

# second_start_brings_main_forward WHAT [--launcher]: the user clicks into the other window and
# types, then starts the program again; with --launcher as a launcher does, with a startup id
# stamped just after the typing.
second_start_brings_main_forward() {
    local ow oh ox oy rc time launch=()
    IFS='x+' read -r ow oh ox oy <<<"$(window_geometry "$OTHER")"
    xdotool mousemove $((ox + ow / 2)) $((oy + oh / 2)) click 1
    sleep 0.2
    xdotool type --delay 20 "notes"
    wait_for 5 is_active "$OTHER" || fail "$1: the other window did not take the focus (active $(active_window))"
    if [ "${2:-}" = --launcher ]; then
        time=$(user_time "$OTHER")
        [[ $time =~ ^[0-9]+$ ]] || fail "$1: the other window has no user time"
        launch=(env "DESKTOP_STARTUP_ID=launcher-$$-1_TIME$((time + 1))")
    fi
    timeout 30 "${launch[@]}" "$PROGRAM" >"$TEST_HOME/second.out" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] || fail "$1: second start ended with $rc"
    wait_for 5 is_active "$MAIN" ||
        fail "$1: the second start did not give the main window the focus (active $(active_window), other $OTHER)"
    # Where the main window is now: a tiling manager shares the screen out anew.
    IFS='x+' read -r w h x y <<<"$(window_geometry "$MAIN")"
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    wait_for 5 main_on_top || fail "$1: the second start did not raise the main window above the other one"
    echo "$WM_NAME, $1: a second start gives the main window the focus and raises it"
}

start_program
wait_for 20 main_window || fail "no main window"
wait_for 10 is_active "$MAIN" || fail "the main window did not get the focus at the start"
IFS='x+' read -r w h x y <<<"$(window_geometry "$MAIN")"
# The user's last action in the program: a click at the foot of the main window.
xdotool mousemove $((x + w / 2)) $((y + h - 4)) click 1
sleep 0.3

# The other program over the main window and a little beyond it.
"$PYTHON" "$(dirname "$0")/other_program.py" $((x - 20)) $((y - 20)) $((w + 40)) $((h + 40)) \
    >"$TEST_HOME/other.id" 2>"$TEST_HOME/other.err" &
STARTED_PIDS+=($!)
wait_for 10 test -s "$TEST_HOME/other.id" || fail "no other window: $(cat "$TEST_HOME/other.err")"
OTHER=$(cat "$TEST_HOME/other.id")
sleep 0.5
second_start_brings_main_forward "covered"

wmctrl -i -c "$MAIN"
wait_for 5 sh -c "! xwininfo -id $MAIN | grep -q IsViewable" || fail "the main window did not close"
second_start_brings_main_forward "closed, from a launcher" --launcher
