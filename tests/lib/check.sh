# Shared by the shell tests: `check NAME COMMAND...` runs the command and
# counts it as passed or failed; `finish` prints the tally and exits with it.
# SPDX-License-Identifier: MIT
passed=0
failed=0
check() {
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok:   $name"
    else
        failed=$((failed + 1))
        echo "FAIL: $name"
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
