#!/usr/bin/env bash
# Native Linux build of the pure string rules with AddressSanitizer and
# UndefinedBehaviorSanitizer: runs their unit tests, then every libFuzzer
# target for a bounded time on a copy of its seed corpus. Fails on any test
# failure or fuzzer finding; a finding's input is left in the build tree.
#
# Usage: scripts/native-tests.sh [--fuzz-seconds N] [--fuzz-only]
#   N seconds per fuzz target (default 30, or QM_FUZZ_SECONDS); 0 skips fuzzing.
#   --fuzz-only: only the fuzzing, in a tree that an earlier run built and
#   tested (scripts/test.sh builds it beside the tests under Wine).
#   Build tree: QM_NATIVE_BUILD_DIR, default build-native/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_NATIVE_BUILD_DIR:-$root/build-native}
seconds=${QM_FUZZ_SECONDS:-30}
fuzz_only=false
jobs=${QM_JOBS:-$(nproc)}

while [ $# -gt 0 ]; do
    case "$1" in
        --fuzz-seconds) [ $# -ge 2 ] || { echo "native-tests: --fuzz-seconds needs a number" >&2; exit 2; }
                        seconds=$2; shift 2 ;;
        --fuzz-seconds=*) seconds=${1#*=}; shift ;;
        --fuzz-only) fuzz_only=true; shift ;;
        *) echo "usage: $0 [--fuzz-seconds N] [--fuzz-only]" >&2; exit 2 ;;
    esac
done
case "$seconds" in
    ''|*[!0-9]*) echo "native-tests: fuzz seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

# Fixed limits, so a run here finds what a run in CI finds.
RSS_LIMIT_MB=2048
INPUT_TIMEOUT_S=10
TARGETS=(fuzz_url_rules fuzz_config_rules fuzz_registrar_script)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

generator="Unix Makefiles"
if command -v ninja >/dev/null 2>&1; then generator=Ninja; fi
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^CMAKE_GENERATOR:INTERNAL=$generator\$" "$build/CMakeCache.txt"; then
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
fi

# One run at a time per build tree: runs share the tree and its fuzz folders.
mkdir -p "$build"
exec 9>"$build/.native-tests.lock"
flock 9

if [ "$fuzz_only" = true ]; then
    for target in "${TARGETS[@]}"; do
        [ -x "$build/$target" ] || { echo "native-tests: no $build/$target; run without --fuzz-only first" >&2; exit 2; }
    done
else
    echo "== native build (clang, ASan + UBSan) in $build"
    cmake -S "$root/tests/native" --preset native -B "$build" -G "$generator" >/dev/null
    cmake --build "$build" -j "$jobs"

    echo "== native unit tests and corpus replay"
    (cd "$build" && ctest --output-on-failure -j "$jobs" --no-tests=error)
fi

if [ "$seconds" -eq 0 ]; then
    echo "== fuzzing skipped (0 seconds)"
    exit 0
fi

# All targets at once: the wall time stays near one target's budget. Each
# works on a fresh copy of its corpus, so new inputs never reach the repo.
echo "== fuzzing, $seconds s per target"
work=$build/fuzz
declare -A pids
stop_fuzzers() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_fuzzers EXIT
for target in "${TARGETS[@]}"; do
    dir=$work/$target
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/findings"
    cp -R "$root/tests/fuzz/corpus/$target/." "$dir/corpus/"
    options=(-max_total_time="$seconds" -rss_limit_mb="$RSS_LIMIT_MB" -timeout="$INPUT_TIMEOUT_S"
             -print_final_stats=1 -artifact_prefix="$dir/findings/")
    if [ -f "$root/tests/fuzz/$target.dict" ]; then options+=(-dict="$root/tests/fuzz/$target.dict"); fi
    # The outer limit only catches a fuzzer that stops keeping its own time.
    timeout --kill-after=10 $((seconds * 2 + 60)) \
        "$build/$target" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1 &
    pids[$target]=$!
done

status=0
for target in "${TARGETS[@]}"; do
    dir=$work/$target
    rc=0
    wait "${pids[$target]}" || rc=$?
    unset "pids[$target]"
    if [ "$rc" -eq 0 ]; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
        cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 || true)
        echo "$target: no finding; ${runs:-?} inputs, ${speed:-?}/s, ${cov:-cov: ?}, corpus $(ls "$dir/corpus" | wc -l) files"
    else
        status=1
        echo "$target: FAILED (exit $rc); log $dir/log, inputs in $dir/findings/:" >&2
        ls -l "$dir/findings" >&2 || true
        tail -n 80 "$dir/log" >&2
    fi
done
exit $status
