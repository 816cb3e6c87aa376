#!/usr/bin/env bash
# `cmake --install` into a fresh prefix (with a blank in its path, which the entry must quote): the
# program in bin/, the desktop entry named after the application id in share/applications/, the
# icons in the hicolor theme, nothing else. The entry passes desktop-file-validate, names the
# installed program and its icon, and matches the main window's class; the installed program starts
# on the harness's desktop and its tray's "Beenden" ends it with 0.
source "$(dirname "$0")/core_common.bash"
if ! command -v desktop-file-validate >/dev/null; then
    echo "SKIP: desktop-file-validate is not installed (desktop-file-utils)" >&2
    exit 77
fi
[ -x "$VARNEX_BINARY_DIR/varnex" ] || fail "no program in $VARNEX_BINARY_DIR"

prefix="$TEST_HOME/pre fix"
cmake --install "$VARNEX_BINARY_DIR" --prefix "$prefix" >"$TEST_HOME/install.out" 2>&1 ||
    fail "cmake --install failed: $(cat "$TEST_HOME/install.out")"
installed=$(cd "$prefix" && find . -type f | sort)
expected="./bin/varnex
./share/applications/$IDENTIFIER.desktop
./share/icons/hicolor/128x128/apps/$IDENTIFIER.png
./share/icons/hicolor/256x256/apps/$IDENTIFIER.png
./share/icons/hicolor/32x32/apps/$IDENTIFIER.png"
[ "$installed" = "$expected" ] || fail "installed files:
$installed"
for size in 32 128 256; do
    identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/$IDENTIFIER.png" |
        grep -qx "${size}x${size}" || fail "the ${size}x${size} icon has another size"
done

entry=$prefix/share/applications/$IDENTIFIER.desktop
desktop-file-validate "$entry" >"$TEST_HOME/validate.out" 2>&1 || fail "desktop-file-validate: $(cat "$TEST_HOME/validate.out")"
[ ! -s "$TEST_HOME/validate.out" ] || fail "desktop-file-validate warns: $(cat "$TEST_HOME/validate.out")"
value() { sed -n "s/^$1=//p" "$entry"; }
for key in Name Comment Exec Icon Categories; do
    [ -n "$(value "$key")" ] || fail "the entry has no $key"
done
[ "$(value Exec)" = "\"$prefix/bin/varnex\"" ] || fail "Exec=$(value Exec)"
[ "$(value TryExec)" = "$prefix/bin/varnex" ] || fail "TryExec=$(value TryExec)"
[ "$(value Icon)" = "$IDENTIFIER" ] || fail "Icon=$(value Icon)"
echo "installed: $(echo $installed); entry valid: Exec=$(value Exec) Icon=$(value Icon)"

PROGRAM=$prefix/bin/varnex
start_tray_host
start_program
wait_for 20 main_window || fail "the installed program shows no main window"
class=$(xprop -id "$MAIN" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"/\1/p')
[ "$class" = "$(value StartupWMClass)" ] || fail "the main window's class $class is not the entry's StartupWMClass=$(value StartupWMClass)"
quit_from_tray
wait_program 10
[ "$PROGRAM_RC" -eq 0 ] || fail "the installed program ended with $PROGRAM_RC"
echo "the installed program started (class $class) and ended with 0"
echo PASS
