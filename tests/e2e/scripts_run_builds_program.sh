#!/usr/bin/env bash
# scripts/run builds the program alone, not the tests and benchmarks that scripts/test needs: the
# build it asks for, run against a stand-in cmake and program, names the target varnex only, the
# packages it installs (on a stand-in machine where none is installed) are those of building and
# running the program, and the program's target in the real build tree depends on no test or
# benchmark.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

# A stand-in build folder and tools: cmake writes its arguments down, the "program" says it ran.
fake=$TEST_HOME/fake
mkdir -p "$fake/bin" "$fake/build/tests"
touch "$fake/build/build.ninja"
cat >"$fake/bin/cmake" <<STUB
#!/bin/sh
echo "cmake \$*" >>"$fake/calls"
STUB
printf '#!/bin/sh\necho "program ran" >>"%s/calls"\n' "$fake" >"$fake/build/varnex"
# A machine with no package installed: apt-get writes down what it is asked to install.
printf '#!/bin/sh\nexit 1\n' >"$fake/bin/dpkg-query"
cat >"$fake/bin/apt-get" <<STUB
#!/bin/sh
[ "\$1" = install ] && echo "\$*" >>"$fake/apt"
exit 0
STUB
chmod +x "$fake/bin/cmake" "$fake/build/varnex" "$fake/bin/dpkg-query" "$fake/bin/apt-get"
[ "$(id -u)" -eq 0 ] || { printf '#!/bin/sh\nexec "$@"\n' >"$fake/bin/sudo" && chmod +x "$fake/bin/sudo"; }

# installed PACKAGE: true when the last install asked for PACKAGE.
installed() { tail -n 1 "$fake/apt" | tr ' ' '\n' | grep -qx "$1"; }
test_only=(chromium clang-19 libfuzzer-19-dev libclang-rt-19-dev googletest libgtest-dev libbenchmark-dev xvfb
    trayer xdotool python3-gi desktop-file-utils)

PATH=$fake/bin:$PATH VARNEX_BUILD_DIR=$fake/build bash "$VARNEX_SOURCE_DIR/scripts/run" >"$TEST_HOME/run.out" 2>&1 ||
    fail "scripts/run failed: $(cat "$TEST_HOME/run.out")"
expected="cmake --build $fake/build --parallel $(nproc) --target varnex
program ran"
[ "$(cat "$fake/calls")" = "$expected" ] || fail "scripts/run did: $(cat "$fake/calls")"
for p in libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsecret-1-dev cmake ninja-build; do
    installed "$p" || fail "scripts/run does not install $p: $(tail -n 1 "$fake/apt")"
done
for p in "${test_only[@]}"; do
    ! installed "$p" || fail "scripts/run installs $p, which only the tests need"
done

: >"$fake/calls"
PATH=$fake/bin:$PATH VARNEX_BUILD_DIR=$fake/build bash "$VARNEX_SOURCE_DIR/scripts/build" >"$TEST_HOME/build.out" 2>&1 ||
    fail "scripts/build failed: $(cat "$TEST_HOME/build.out")"
[ "$(cat "$fake/calls")" = "cmake --build $fake/build --parallel $(nproc)" ] ||
    fail "scripts/build without arguments did: $(cat "$fake/calls")"
for p in libgtk-3-dev "${test_only[@]}"; do
    installed "$p" || fail "scripts/build (scripts/test) does not install $p"
done
echo "scripts/run installs what the program needs, scripts/build and scripts/test also the test tools"

# What the program's target needs in the real tree: nothing from tests/ or bench/.
inputs=$(ninja -C "$VARNEX_BINARY_DIR" -t inputs varnex) || fail "ninja could not list the inputs of varnex"
grep -q "ui-dist/index.html" <<<"$inputs" || fail "the program's target does not build the pages"
tested=$(grep -E '(^|/)(tests|bench)/' <<<"$inputs" | head -3)
[ -z "$tested" ] || fail "the program's target builds tests: $tested"
echo "scripts/run builds the program alone"
