#!/usr/bin/env bash
# The program as scripts/run builds it, without an update server: it asks for no update check, its
# main page has no update line, and its "Allgemein" tab says that updates are off in this build.
# Screenshots land in $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
PROGRAM=$VARNEX_BINARY_DIR/varnex
shots=$VARNEX_BINARY_DIR/e2e-screenshots
mkdir -p "$shots"

click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; sleep 0.5; }
shot() { import -window "$MAIN" "$shots/updates-off-$1.png"; }
logged() { grep -q -- "$1" "$LOG_FILE"; }
# The distinct colours down the column x=5 of the page's lower half: the page background alone
# when there is no footer, which would draw its top border across it.
column_colours() {
    import -window "$MAIN" "$TEST_HOME/probe.png" &&
        convert "$TEST_HOME/probe.png" -crop 1x300+5+300 +repage -unique-colors txt:- | grep -c '^[0-9]'
}

start_tray_host
start_program
wait_for 60 main_window || fail "no main window"
wait_for 30 logged "updates are off" || fail "the program did not say that updates are off"
# Long enough for the page to have asked for its first check, if it were to ask.
sleep 5
shot page
logged "update check refused" && fail "the page asked for an update check"
colours=$(column_colours) || fail "no screenshot of the main window"
[ "$colours" -eq 1 ] || fail "the main page has a footer ($colours colours down its lower half)"

# The page is drawn and takes clicks once its text is there.
page_drawn() { TEXT=$(page_text "$MAIN") && grep -qF "Läuft im Hintergrund." <<<"$TEXT"; }
wait_for 30 page_drawn || fail "the main page shows no text: $TEXT"
click 445 24 # "Einstellungen"
sleep 1
click 426 145 # tab "Allgemein"
off_text="Updates sind in diesem Build ausgeschaltet: Es ist kein Update-Server eingerichtet."
general_tab_says_off() {
    TEXT=$(page_text "$MAIN")
    grep -qF "$off_text" <<<"$TEXT" && grep -qE '^Version [0-9]+\.[0-9]+\.[0-9]+' <<<"$TEXT"
}
wait_for 10 general_tab_says_off || fail "the tab \"Allgemein\" does not say that updates are off: $TEXT"
shot general
xdotool key Escape
kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the program ended"
echo "updates off e2e passed; screenshots in $shots"
