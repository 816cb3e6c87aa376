#!/usr/bin/env bash
# The test build takes its API base address only from a loopback VARNEX_TEST_API_BASE: any other
# address ends it before anything starts.
# In the private home of core_common.bash: a build that did start must not reach the user's state.
source "$(dirname "$0")/core_common.bash"
program=$VARNEX_BINARY_DIR/varnex-test
for address in "https://api.openai.com/v1" "http://10.0.0.1/v1" "http://127.0.0.1.example.com/v1" "file:///etc"; do
    err=$(VARNEX_TEST_API_BASE=$address timeout 20 "$program" 2>&1 >/dev/null)
    code=$?
    if [ "$code" -ne 101 ]; then
        echo "FAIL: $address: exit code $code, expected 101" >&2
        exit 1
    fi
    case $err in
        *"VARNEX_TEST_API_BASE refused"*) ;;
        *) echo "FAIL: $address: no refusal on standard error: $err" >&2; exit 1 ;;
    esac
done
echo "1 passed, 0 failed"
