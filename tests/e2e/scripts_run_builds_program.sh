#!/usr/bin/env bash
# scripts/run builds the program alone, not the tests and benchmarks that scripts/test needs: the
# build it asks for, run against a stand-in cmake and program, names the target varnex only, and
# the program's target in the real build tree depends on no test or benchmark.
source "$(dirname "$0")/core_common.bash"
: "${VARNEX_SOURCE_DIR:?}"

# A stand-in build folder and tools: cmake writes its arguments down, the "program" says it ran.
fake=$TEST_HOME/fake
mkdir -p "$fake/bin" "$fake/build"
touch "$fake/build/build.ninja"
cat >"$fake/bin/cmake" <<STUB
#!/bin/sh
echo "cmake \$*" >>"$fake/calls"
STUB
printf '#!/bin/sh\necho "program ran" >>"%s/calls"\n' "$fake" >"$fake/build/varnex"
chmod +x "$fake/bin/cmake" "$fake/build/varnex"

PATH=$fake/bin:$PATH VARNEX_BUILD_DIR=$fake/build bash "$VARNEX_SOURCE_DIR/scripts/run" >"$TEST_HOME/run.out" 2>&1 ||
    fail "scripts/run failed: $(cat "$TEST_HOME/run.out")"
expected="cmake --build $fake/build --parallel $(nproc) --target varnex
program ran"
[ "$(cat "$fake/calls")" = "$expected" ] || fail "scripts/run did: $(cat "$fake/calls")"

: >"$fake/calls"
PATH=$fake/bin:$PATH VARNEX_BUILD_DIR=$fake/build bash "$VARNEX_SOURCE_DIR/scripts/build" >"$TEST_HOME/build.out" 2>&1 ||
    fail "scripts/build failed: $(cat "$TEST_HOME/build.out")"
[ "$(cat "$fake/calls")" = "cmake --build $fake/build --parallel $(nproc)" ] ||
    fail "scripts/build without arguments did: $(cat "$fake/calls")"

# What the program's target needs in the real tree: nothing from tests/ or bench/.
inputs=$(ninja -C "$VARNEX_BINARY_DIR" -t inputs varnex) || fail "ninja could not list the inputs of varnex"
grep -q "ui-dist/index.html" <<<"$inputs" || fail "the program's target does not build the pages"
tested=$(grep -E '(^|/)(tests|bench)/' <<<"$inputs" | head -3)
[ -z "$tested" ] || fail "the program's target builds tests: $tested"
echo "scripts/run builds the program alone"
