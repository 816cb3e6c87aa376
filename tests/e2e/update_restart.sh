#!/usr/bin/env bash
# An update through the real program and its main page. A copy of the test build in a scratch
# folder is the installed program; a loopback HTTPS server (its certificate trusted only through
# VARNEX_TEST_UPDATER_CA) offers the test build's newer release, signed with a minisign key made
# here. "Installieren und neu starten" replaces the installed file, the old instance ends and the new
# version starts from the same path as the first instance and finds itself current. A tampered
# artefact and another key's signature each end in "Update fehlgeschlagen" with the installed file
# unchanged. Screenshots land in $VARNEX_SHOTS or $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

fail() {
    echo "FAIL: $*" >&2
    show_program_output
    echo "--- update server" >&2
    cat "$TEST_HOME/server.log" >&2 2>/dev/null
    exit 1
}

TEST_BUILD=$VARNEX_BINARY_DIR/varnex-test
INSTALLED=$TEST_HOME/installed/varnex
NEXT=$VARNEX_BINARY_DIR/varnex-test-next
NEXT_VERSION=0.2.0
[ -x "$NEXT" ] || fail "no $NEXT"
shots=${VARNEX_SHOTS:-$VARNEX_BINARY_DIR/e2e-screenshots}
mkdir -p "$shots"

# The restarted program is not our child: it is found by its program file and ended at exit.
installed_pids() {
    local link
    for link in /proc/[0-9]*/exe; do
        [ "$(readlink "$link" 2>/dev/null)" = "$INSTALLED" ] && basename "$(dirname "$link")"
    done
}
cleanup_update() {
    local pid
    for pid in $(installed_pids); do kill "$pid" 2>/dev/null; done
    cleanup_started
}
trap cleanup_update EXIT

# ---- keys, certificate and the release server
KEYS=$TEST_HOME/keys
WWW=$TEST_HOME/www
mkdir -p "$KEYS" "$WWW"
for name in signer other; do
    minisign -G -W -f -p "$KEYS/$name.pub" -s "$KEYS/$name.key" >/dev/null || fail "minisign -G failed"
done
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$KEYS/server.key" -out "$KEYS/server.crt" 2>/dev/null ||
    fail "openssl could not make the certificate"
: >"$TEST_HOME/server.log"
node "$VARNEX_SOURCE_DIR/tests/e2e/update_server.mjs" "$WWW" "$KEYS/server.crt" "$KEYS/server.key" \
    "$TEST_HOME/server.port" "$TEST_HOME/server.log" &
STARTED_PIDS+=($!)
wait_for 20 test -s "$TEST_HOME/server.port" || fail "the release server did not start"
BASE=https://127.0.0.1:$(cat "$TEST_HOME/server.port")

# publish ARTEFACT KEY [SIGNED VERSION]: the release manifest offers ARTEFACT (copied to the server)
# as the newer version, with KEY's signature over the file SIGNED (default NEXT), signed as a
# release is: "varnex VERSION linux-x86_64" (default the offered version) in the trusted comment.
publish() {
    local artefact=$1 key=$2 signed=${3:-$NEXT} signed_version=${4:-$NEXT_VERSION} signature
    cp "$artefact" "$WWW/varnex.next"
    minisign -S -s "$KEYS/$key.key" -m "$signed" -x "$TEST_HOME/next.minisig" \
        -t "varnex $signed_version linux-x86_64" >/dev/null || fail "minisign -S failed"
    signature=$(base64 -w0 "$TEST_HOME/next.minisig")
    printf '{"version":"%s","notes":"Testversion","pub_date":"2026-12-16T06:00:00Z","platforms":{"linux-x86_64":{"url":"%s","signature":"%s"}}}' \
        "$NEXT_VERSION" "$BASE/varnex.next" "$signature" >"$WWW/latest.json.new"
    mv "$WWW/latest.json.new" "$WWW/latest.json"
}
publish "$NEXT" signer

export VARNEX_TEST_UPDATER_ENDPOINT=$BASE/latest.json
VARNEX_TEST_UPDATER_PUBKEY=$(base64 -w0 "$KEYS/signer.pub")
export VARNEX_TEST_UPDATER_PUBKEY
export VARNEX_TEST_UPDATER_CA=$KEYS/server.crt

logged() { grep -qF -- "$1" "$LOG_FILE"; }
log_count() { grep -cF -- "$1" "$LOG_FILE" 2>/dev/null; }
logged_more_than() { [ "$(log_count "$1")" -gt "$2" ]; }

# The program's viewable toplevel titled "Varnex": GTK's unmapped group leader carries the same
# title and class.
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
# click X Y: a left click at page coordinates of the main window.
click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; sleep 0.5; }
shot() { import -window "$MAIN" "$shots/update-restart-$1.png"; }

# The page is read from screenshots. The footer's top border is the first pixel up the column x=5
# that is not the background; its status row starts 10 px below it.
probe() { import -window "$MAIN" "$TEST_HOME/probe.png" 2>/dev/null; }
footer_top() {
    convert "$1" -crop 1x300+5+300 +repage txt:- | awk -F'[ :,()]+' 'NR > 1 {rows[$2] = $3 "," $4 "," $5; n = $2}
        END {for (y = n; y >= 0; y--) if (rows[y] != rows[n]) {print y + 300; exit}}'
}
# The colour of the status text: "error" (red, only "Update-Prüfung fehlgeschlagen" and "Update
# fehlgeschlagen"), "bright" (only an offered update) or "muted" (checking, current, downloading).
footer_tone() {
    local top
    top=$(footer_top "$1")
    [ -n "$top" ] || return 1
    convert "$1" -crop 240x20+10+$((top + 15)) +repage txt:- | awk -F'[ :,()]+' 'NR > 1 {
            if ($3 > 200 && $4 < 140 && $5 < 140) red++; else if ($3 > 220 && $4 > 220 && $5 > 220) bright++ }
        END {print (red > 20 ? "error" : (bright > 20 ? "bright" : "muted"))}'
}
footer_shows() { probe && [ "$(footer_tone "$TEST_HOME/probe.png")" = "$1" ]; }
# The footer's button ("Installieren und neu starten", "Erneut prüfen") sits at the row's right end.
click_footer_button() {
    local top
    probe || fail "no screenshot of the page"
    top=$(footer_top "$TEST_HOME/probe.png")
    [ -n "$top" ] || fail "no footer on the page"
    click 455 $((top + 25))
}

# The settings dialog's "Allgemein" tab with the version line, then back to the page.
shot_general_tab() {
    click 445 24 # "Einstellungen"
    sleep 0.5
    click 426 145 # tab "Allgemein"
    sleep 0.5
    shot "$1"
    xdotool key Escape
    sleep 0.5
}

tray_icon_present() { [ -n "$(tray_icon_id)" ]; }
quit_from_tray() {
    local icon
    wait_for 20 tray_icon_present || fail "no tray icon"
    icon=$(tray_icon_id)
    xdotool mousemove --window "$icon" 8 8 click 3
    sleep 0.5
    xdotool key Down Down Return
}

no_installed_program() { [ -z "$(installed_pids)" ]; }
installed_program_runs() { [ -n "$(installed_pids)" ]; }

start_tray_host

# ---- the test build refuses update servers off this machine; the product never reads the variables
for endpoint in "http://127.0.0.1:1/latest.json" "https://updates.example.com/latest.json" \
    "https://127.0.0.1.example.com/latest.json"; do
    err=$(VARNEX_TEST_UPDATER_ENDPOINT=$endpoint timeout 20 "$TEST_BUILD" 2>&1 >/dev/null)
    code=$?
    [ "$code" -eq 101 ] || fail "$endpoint: exit code $code, expected 101"
    case $err in *"VARNEX_TEST_UPDATER_ENDPOINT refused"*) ;; *) fail "$endpoint: no refusal: $err" ;; esac
done
err=$(VARNEX_TEST_UPDATER_PUBKEY= timeout 20 "$TEST_BUILD" 2>&1 >/dev/null)
[ $? -eq 101 ] || fail "an endpoint without a key was not refused: $err"
echo "the test build refuses update servers off loopback and half a configuration"

PROGRAM=$VARNEX_BINARY_DIR/varnex
start_program
wait_for 60 logged "updates are off" || fail "the product did not say that updates are off"
sleep 2
[ ! -s "$TEST_HOME/server.log" ] || fail "the product asked the test's update server"
quit_from_tray
wait_program 30
[ "$PROGRAM_RC" -eq 0 ] || fail "the product ended with $PROGRAM_RC"
echo "the product ignores the test's update server"

# ---- the installed program: a copy of the test build
mkdir -p "$(dirname "$INSTALLED")"
cp "$TEST_BUILD" "$INSTALLED"
cp "$TEST_BUILD" "$TEST_HOME/old-program"
PROGRAM=$INSTALLED

start_program
OLD_PID=$PROGRAM_PID
wait_for 60 main_window || fail "no main window"
wait_for 90 logged "update $NEXT_VERSION offered (running 0.1.4)" || fail "no update offered"
wait_for 30 footer_shows bright || fail "the page does not offer the update"
sleep 1
shot 1-offered
shot_general_tab 2-general-old

click_footer_button # "Installieren und neu starten"
wait_program 180
[ "$PROGRAM_RC" -eq 0 ] || fail "the old instance ended with $PROGRAM_RC"
logged "update $NEXT_VERSION installed over $INSTALLED" || fail "no installation logged"
cmp -s "$INSTALLED" "$NEXT" || fail "the installed program is not the new release byte for byte"
echo "installed: the program file now equals varnex-test-next"

wait_for 60 installed_program_runs ||
    fail "the new version did not start from $INSTALLED"
NEW_PID=$(installed_pids | head -n 1)
[ "$NEW_PID" != "$OLD_PID" ] || fail "the old instance is still running"
wait_for 60 main_window || fail "the new version shows no main window"
wait_for 90 logged "no update: running $NEXT_VERSION is current" || fail "the new version did not find itself current"
wait_for 30 footer_shows muted || fail "the new version's page does not read as current"
# It is the first instance: it holds the guard's lock, and a further start only hands over to it.
ls -l "/proc/$NEW_PID/fd" 2>/dev/null | grep -qF -- "$XDG_RUNTIME_DIR/$IDENTIFIER.lock" ||
    fail "the new version does not hold the instance lock"
timeout 30 "$INSTALLED" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || fail "a further start ended with $code instead of handing over"
kill -0 "$NEW_PID" 2>/dev/null || fail "the new version ended after a further start"
echo "restarted: pid $NEW_PID runs $NEXT_VERSION from $INSTALLED as the first instance"
sleep 2
shot 3-restarted
shot_general_tab 4-general-new

quit_from_tray
wait_for 30 no_installed_program || fail "the new version did not end from the tray"

# ---- a download that does not verify ends in "Update fehlgeschlagen"; nothing is installed. So does
# the genuine old build, signed as 0.1.4, offered as the newer version.
cp "$TEST_HOME/old-program" "$INSTALLED"
python3 - "$NEXT" "$TEST_HOME/tampered" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)
EOF
offer="update $NEXT_VERSION offered (running 0.1.4)"
rejection="update $NEXT_VERSION rejected: "
# Each case: the artefact served, the key that signed, the screenshot, and the file signed and the
# version its signature names when they are not varnex-test-next and 0.2.0. The first check is the
# page's own when the program starts, each later one "Erneut prüfen" after the failure.
cases=(
    "$TEST_HOME/tampered signer 5-flipped-byte"
    "$NEXT other 6-other-key"
    "$TEST_HOME/old-program signer 7-older-signed-build $TEST_HOME/old-program 0.1.4"
)
for case in "${cases[@]}"; do
    read -r artefact key name signed signed_version <<<"$case"
    offered=$(log_count "$offer")
    rejected=$(log_count "$rejection")
    publish "$artefact" "$key" "${signed:-$NEXT}" "${signed_version:-$NEXT_VERSION}"
    if [ "$case" = "${cases[0]}" ]; then
        start_program
        wait_for 60 main_window || fail "no main window for the failure cases"
    else
        click_footer_button # "Erneut prüfen"
    fi
    wait_for 90 logged_more_than "$offer" "$offered" || fail "$name: no update offered"
    wait_for 30 footer_shows bright || fail "$name: the page does not offer the update"
    click_footer_button # "Installieren und neu starten"
    wait_for 120 logged_more_than "$rejection" "$rejected" || fail "$name: the download was not rejected"
    wait_for 30 footer_shows error || fail "$name: the page does not show the failed update"
    sleep 1
    shot "$name"
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "$name: the program ended after a failed update"
    cmp -s "$INSTALLED" "$TEST_HOME/old-program" || fail "$name: a failed update changed the installed program"
    echo "$name: rejected on the page, the installed program unchanged"
done

quit_from_tray
wait_program 30
[ "$PROGRAM_RC" -eq 0 ] || fail "Beenden ended with $PROGRAM_RC"
echo "update restart e2e passed"
