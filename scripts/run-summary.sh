# The test run's phases and its last lines, sourced by scripts/test.sh (which
# sets root): one line a phase, passed or failed, with where its log is, and
# every test that passed only on its second run.
phase() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }
# One line a phase at the end, passed or failed, with where its log is; a
# phase that stopped the run is the one still open.
results=()
open_phase= open_log=
begin() { open_phase=$1 open_log=$2; phase "$1"; }
record() { # STATUS [NAME LOG]
    local name=${2:-$open_phase} log=${3:-$open_log} word=passed
    [ "$1" -eq 0 ] || word=FAILED
    results+=("$word: $name (log: $log)")
    open_phase=
}
# Tests that failed and then passed on their second run, per tree, with why
# the first run failed: named in the summary, never hidden by the pass.
retries=()
note_retries() { # TREE_NAME BUILD_DIR
    local line found why rc=0 log=$2/Testing/Temporary/LastTest.log errors
    errors=$(mktemp)
    found=$(python3 "$root/scripts/retried-tests.py" "$log" 2>"$errors") || rc=$?
    why=$(tail -n 1 "$errors")
    rm -f "$errors"
    if [ "$rc" -ne 0 ]; then
        # Not knowing is said too: a retry must not hide behind a log that could not be read.
        results+=("unknown: which tests of the $1 tree needed their second run ($log: $why)")
        return 0
    fi
    while IFS= read -r line; do
        [ -z "$line" ] || retries+=("$1: $line")
    done <<<"$found"
}
summary() {
    [ -z "$open_phase" ] || record 1
    [ "${#results[@]}" -gt 0 ] || return 0
    echo "== summary"
    printf '  %s\n' "${results[@]}"
    [ "${#retries[@]}" -gt 0 ] || return 0
    echo "== ${#retries[@]} test(s) passed only on their second run (the run counts them as passed):"
    printf '  %s\n' "${retries[@]}"
}
