# Sourced by the installer scenarios: failing a step, notes, and a Windows
# program run with a hard time limit. Needs $wine_run, $work and $step.
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# One Windows program, killed after LIMIT seconds; its output in $log.
log=$work/$step.log
run_limited() {
    local limit=$1; shift
    local rc=0
    timeout "$limit" "$wine_run" "$@" </dev/null >"$log" 2>&1 || rc=$?
    sed -i 's/\r$//' "$log"
    [ "$rc" -ne 124 ] || { cat "$log" >&2; fail "hung, killed after $limit s: $*"; }
    return "$rc"
}
must() {
    local rc=0
    run_limited 120 "$@" || rc=$?
    [ "$rc" -eq 0 ] || { cat "$log" >&2; fail "exit code $rc: $*"; }
}
