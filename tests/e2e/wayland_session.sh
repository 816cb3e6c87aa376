#!/usr/bin/env bash
# A Wayland session on the real program: it asks GTK for X11 alone, so its windows come up on the
# X display even where WAYLAND_DISPLAY names no Wayland server (nothing at the name, or a socket
# that takes the connection and never answers, where GTK's Wayland back end would wait for ever),
# and the log says what works through XWayland. XDG_SESSION_TYPE=wayland alone says the same.
# Screenshots of the main page land in $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"
NOTE="Wayland session, running through XWayland: global shortcuts reach the program only while one of its windows has the focus, unless the compositor allows X11 grabs; captures show only X11 windows"

quit_from_tray() {
    local icon
    icon=$(tray_icon_id)
    [ -n "$icon" ] || fail "no tray icon"
    xdotool mousemove --window "$icon" 8 8 click 3
    sleep 0.5
    xdotool key Down Down Return
}

# The main page's line for a Wayland session, and the start of its shortcut overview, in the
# page's text (left in TEXT).
PAGE_NOTE="Wayland: Varnex läuft über XWayland. Kürzel wirken nur, solange ein Varnex-Fenster den Fokus hat (außer der Compositor erlaubt X11-Grabs); Aufnahmen zeigen nur X11-Fenster."
page_says_wayland() { TEXT=$(page_text "$MAIN") && grep -qF "$PAGE_NOTE" <<<"$TEXT"; }
page_shows_shortcuts() { TEXT=$(page_text "$MAIN") && grep -qF "Läuft im Hintergrund." <<<"$TEXT" && grep -qF "Auswahl abbrechen" <<<"$TEXT"; }

# A socket that takes connections and never says a word.
python3 - "$XDG_RUNTIME_DIR/varnex-silent" <<'PY' &
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(8)
held = []
while True:
    held.append(server.accept()[0])
PY
STARTED_PIDS+=($!)
wait_for 5 test -S "$XDG_RUNTIME_DIR/varnex-silent" || fail "no silent socket"
start_tray_host

# name | WAYLAND_DISPLAY | XDG_SESSION_TYPE
cases=(
    "nothing-at-the-name|varnex-nowhere|"
    "silent-socket|varnex-silent|wayland"
    "session-type-only||wayland"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name display type <<<"$case"
    rm -f "$LOG_FILE"
    (
        if [ -n "$display" ]; then export WAYLAND_DISPLAY=$display; else unset WAYLAND_DISPLAY; fi
        if [ -n "$type" ]; then export XDG_SESSION_TYPE=$type; else unset XDG_SESSION_TYPE; fi
        exec "$PROGRAM" >"$TEST_HOME/program.out" 2>"$TEST_HOME/program.err"
    ) &
    PROGRAM_PID=$!
    STARTED_PIDS+=($PROGRAM_PID)
    wait_for 30 main_window || fail "$name: no main window on the X display"
    wait_for 10 grep -qF "$NOTE" "$LOG_FILE" || fail "$name: the log does not say what works under XWayland"
    wait_for 20 page_says_wayland || fail "$name: the main page does not say what works under XWayland: $TEXT"
    import -window "$MAIN" "$shots/wayland-session-$name.png"
    # The page is drawn: the dark theme, not the blank light window of an engine that waits for
    # a Wayland server.
    mean=$(convert "$shots/wayland-session-$name.png" -format '%[fx:int(mean*255)]' info:)
    [ "$mean" -lt 100 ] || fail "$name: the main page is not drawn (mean brightness $mean)"
    quit_from_tray
    wait_program 30
    [ "$PROGRAM_RC" -eq 0 ] || fail "$name: the program ended with $PROGRAM_RC"
    echo "$name: X11 windows and the note"
done

# An X11 session has no such line.
rm -f "$LOG_FILE"
(unset WAYLAND_DISPLAY XDG_SESSION_TYPE; exec "$PROGRAM" >"$TEST_HOME/program.out" 2>"$TEST_HOME/program.err") &
PROGRAM_PID=$!
STARTED_PIDS+=($PROGRAM_PID)
wait_for 30 main_window || fail "x11: no main window"
# The page shows its shortcuts only once it has asked the core for everything it shows at start.
wait_for 20 page_shows_shortcuts || fail "x11: the main page shows no shortcuts: $TEXT"
grep -qF "Wayland" <<<"$TEXT" && fail "the main page of an X11 session has the Wayland line: $TEXT"
grep -qF "Wayland session" "$LOG_FILE" && fail "an X11 session logs the Wayland note"
quit_from_tray
wait_program 30
echo "wayland session e2e passed"
