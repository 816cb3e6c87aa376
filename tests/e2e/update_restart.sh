#!/usr/bin/env bash
# An update through the real program and its main page. A copy of the test build in a scratch
# folder is the installed program; a loopback HTTPS server (its certificate trusted only through
# VARNEX_TEST_UPDATER_CA) offers the test build's newer release, signed with a minisign key made
# here. "Installieren und neu starten" replaces the installed file, the old instance ends and the new
# version starts from the same path as the first instance and finds itself current; the API key
# the first instance was started with in OPENAI_API_KEY reaches the new version's first capture
# request, and neither process of its web engine has it in its environment. A tampered
# artefact and another key's signature each end in "Update fehlgeschlagen" with the installed file
# unchanged. Screenshots land in $VARNEX_SHOTS or $VARNEX_BINARY_DIR/e2e-screenshots/.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

# The page is read with Pillow, which comes with the system's Python.
PYTHON=$(pil_python)

fail() {
    echo "FAIL: $*" >&2
    show_program_output
    echo "--- update server" >&2
    cat "$TEST_HOME/server.log" >&2 2>/dev/null
    exit 1
}

[ -n "$PYTHON" ] || fail "no python3 with PIL"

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

# The AI stand-in writes down each request's key; the test build's trace says when the pages listen.
KEY=sk-e2e-restart-4711
VARNEX_AI_AUTH=$TEST_HOME/ai.auth start_ai_standin
export OPENAI_API_KEY=$KEY
export VARNEX_TEST_TRACE=1
# The instances write to one standard error: each writes its own line once its pages listen.
listening_more_than() { [ "$(grep -c '^trace listening 0 ' "$TEST_HOME/program.err")" -gt "$1" ]; }

logged() { grep -qF -- "$1" "$LOG_FILE"; }
log_count() { grep -cF -- "$1" "$LOG_FILE" 2>/dev/null; }
logged_more_than() { [ "$(log_count "$1")" -gt "$2" ]; }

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
# What the footer's status row shows, read from a screenshot, as "TONE TEXT BUTTON WIDTH MESSAGE":
# TONE is the status text's colour (error, bright or muted), TEXT the width of that text in px,
# BUTTON "filled", "outline" or "none" with the button's WIDTH in px (0 for none), MESSAGE "message"
# when text stands below the status row, else "-". A colour alone also fits other states (muted is
# checking, downloading and current alike), so each state is told by what only it shows:
#   "Aktuell": muted short text, the outline button "Nach Updates suchen" (about 148 px), no message;
#   "Update fehlgeschlagen": red text narrower than "Update-Prüfung fehlgeschlagen" (about 145 px
#     against about 200), the outline button "Erneut prüfen" (about 99 px), the reason below;
#   an offered update: the one filled button, "Installieren und neu starten".
footer_state() {
    "$PYTHON" - "$1" <<'EOF_PY'
import sys
from PIL import Image

image = Image.open(sys.argv[1]).convert("RGB")
width, height = image.size
px = image.load()
background = px[5, height - 2]

def content(x, y, tolerance=24):
    return max(abs(a - b) for a, b in zip(px[x, y], background)) > tolerance

top = next((y for y in range(height - 2, max(height - 300, 0), -1) if content(5, y, 8)), None)
if top is None:
    sys.exit(1)
half = width // 2
band = range(top + 5, min(top + 46, height))
button_rows = {y: [x for x in range(half, width) if content(x, y)] for y in band}
button_rows = {y: xs for y, xs in button_rows.items() if xs}
button, button_width, below = "none", 0, top + 46
if button_rows:
    left = min(min(xs) for xs in button_rows.values())
    right = max(max(xs) for xs in button_rows.values())
    button_width = right - left + 1
    counts = sorted(len(xs) for xs in button_rows.values())
    button = "filled" if counts[len(counts) // 2] > 0.8 * button_width else "outline"
    below = max(button_rows) + 4
    band = range(min(button_rows), max(button_rows) + 1)
text = [(x, y) for y in band for x in range(0, half) if content(x, y)]
text_width = max(x for x, _ in text) - min(x for x, _ in text) + 1 if text else 0
red = sum(1 for x, y in text if px[x, y][0] > 200 and px[x, y][1] < 140 and px[x, y][2] < 140)
bright = sum(1 for x, y in text if min(px[x, y]) > 220)
tone = "error" if red > 20 else ("bright" if bright > 20 else "muted")
message = any(content(x, y) for y in range(below, height - 2) for x in range(0, half))
print(tone, text_width, button, button_width, "message" if message else "-")
EOF_PY
}
# footer_is STATE: the page's footer shows STATE now: current, install-failed or offered.
footer_is() {
    local tone text button width message
    probe || return 1
    read -r tone text button width message < <(footer_state "$TEST_HOME/probe.png") || return 1
    case $1 in
    current) [ "$tone" = muted ] && [ "$text" -le 70 ] && [ "$button" = outline ] &&
        [ "$width" -ge 130 ] && [ "$width" -le 165 ] && [ "$message" = - ] ;;
    install-failed) [ "$tone" = error ] && [ "$text" -ge 120 ] && [ "$text" -le 175 ] &&
        [ "$button" = outline ] && [ "$width" -ge 85 ] && [ "$width" -le 115 ] && [ "$message" = message ] ;;
    offered) [ "$tone" = bright ] && [ "$button" = filled ] ;;
    *) return 1 ;;
    esac
}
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
code=$?
[ "$code" -eq 101 ] || fail "an endpoint without a key: exit code $code, expected 101"
case $err in *"VARNEX_TEST_UPDATER_PUBKEY is missing"*) ;; *) fail "an endpoint without a key: no refusal: $err" ;; esac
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

# What a download killed halfway left beside the program (of a process that has ended) is removed
# at the next start.
sh -c 'exit 0' &
ended=$!
wait "$ended"
abandoned=$(dirname "$INSTALLED")/.varnex.update-$ended-Q7xk2B
head -c 4096 /dev/urandom >"$abandoned"

start_program
OLD_PID=$PROGRAM_PID
wait_for 60 main_window || fail "no main window"
wait_for 10 logged "removed $abandoned, left by an interrupted update download" ||
    fail "the start did not remove the abandoned download"
[ ! -e "$abandoned" ] || fail "the abandoned download is still there"
wait_for 90 logged "update $NEXT_VERSION offered (running 0.1.4)" || fail "no update offered"
wait_for 30 footer_is offered || fail "the page does not offer the update"
wait_for 60 listening_more_than 0 || fail "the old instance's pages do not listen"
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
wait_for 30 footer_is current || fail "the new version's page does not read \"Aktuell\" with \"Nach Updates suchen\""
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

# ---- the key survived the restart for the program, not for its web engine
wait_for 60 listening_more_than 1 || fail "the new version's pages do not listen"
[ ! -s "$TEST_HOME/ai.auth" ] || fail "a request before the capture: $(cat "$TEST_HOME/ai.auth")"
xdotool mousemove 2600 500 key ctrl+shift+1
wait_for 60 test -s "$TEST_HOME/ai.auth" || fail "no AI request after ctrl+shift+1 in the new version"
grep -qx "request 1 Bearer $KEY" "$TEST_HOME/ai.auth" ||
    fail "the new version's request: $(cat "$TEST_HOME/ai.auth")"
engines_lack_api_key "$NEW_PID"
echo "the key reached the new version's request and no engine process: $(engine_names "$NEW_PID" | sort | uniq -c | xargs)"
# The overlay the capture showed is hidden again, off the tray icon's corner.
xdotool key ctrl+shift+space
OVERLAY=$(window_id "Varnex Overlay")
wait_for 10 sh -c "! xwininfo -id $OVERLAY | grep -q IsViewable" || fail "the overlay did not hide"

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
    wait_for 30 footer_is offered || fail "$name: the page does not offer the update"
    click_footer_button # "Installieren und neu starten"
    wait_for 120 logged_more_than "$rejection" "$rejected" || fail "$name: the download was not rejected"
    wait_for 30 footer_is install-failed ||
        fail "$name: the page does not show \"Update fehlgeschlagen\" with its reason and \"Erneut prüfen\""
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
