#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build by gcc (build/),
# by clang (build-clang/) and by gcc for x86-64 (build-x64/), each under
# Wine; clang-tidy over our sources; the native sanitizer build of the string
# rules. Warnings are errors when CI=true. Installs what is missing first.
# Usage: scripts/test.sh [--fuzz-seconds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
clang_build=${QM_CLANG_BUILD_DIR:-$root/build-clang}
x64_build=${QM_X64_BUILD_DIR:-$root/build-x64}
jobs=${QM_JOBS:-$(nproc)}
export QM_JOBS=$jobs

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build-log4cplus.sh"
# QM_LOG4CPLUS_ROOT names the 32-bit build; the 64-bit one has its own
# default folder, or QM_X64_LOG4CPLUS_ROOT.
env -u QM_LOG4CPLUS_ROOT ${QM_X64_LOG4CPLUS_ROOT:+QM_LOG4CPLUS_ROOT=$QM_X64_LOG4CPLUS_ROOT} \
    bash "$root/scripts/build-log4cplus.sh" x86_64
# The HTML parser of qmfetch --check, for both bitnesses.
bash "$root/scripts/build-gumbo.sh"
bash "$root/scripts/build-gumbo.sh" x86_64

cmake_args=()
if [ "${CI:-}" = true ]; then cmake_args+=(-DQM_WARNINGS_AS_ERRORS=ON); fi
i686_args=("${cmake_args[@]}")
if [ -n "${QM_LOG4CPLUS_ROOT:-}" ]; then i686_args+=("-DLOG4CPLUS_ROOT=$QM_LOG4CPLUS_ROOT"); fi
x64_args=("${cmake_args[@]}")
if [ -n "${QM_X64_LOG4CPLUS_ROOT:-}" ]; then x64_args+=("-DLOG4CPLUS_ROOT=$QM_X64_LOG4CPLUS_ROOT"); fi

# phase, begin, record, note_retries and the summary at the end.
source "$root/scripts/run-summary.sh"
trap summary EXIT

# A whole run writes about 3.5 GB (the trees and one booted Wine prefix). Out
# of space, Wine cannot save a prefix and its programs can hang past any time
# limit, so a disk that cannot hold the run stops it here.
needed_kb=$((4 * 1024 * 1024))
for tree in "$build" "$clang_build" "$x64_build"; do
    if [ -d "$tree" ]; then needed_kb=$((needed_kb - $(du -sk "$tree" | cut -f1))); fi
done
disk=$(dirname "$build")
mkdir -p "$disk"
free_kb=$(df -Pk "$disk" | awk 'NR == 2 { print $4 }')
if [ "$needed_kb" -gt "$free_kb" ]; then
    echo "test.sh: $((free_kb / 1024)) MB free under $disk; a run needs about $((needed_kb / 1024)) MB more" >&2
    exit 1
fi

begin "gcc build in $build" "this output"
# The trees' settings are the presets' (CMakePresets.json); the folders may
# be others.
cmake -S "$root" --preset gcc -B "$build" "${i686_args[@]}" -DQM_X64_BUILD_DIR="$x64_build" >/dev/null
cmake --build "$build" -j "$jobs"
# The clang tree is a check, built without debug information. The x64 tree
# is configured as the gcc tree is. The end-to-end prefixes of both are
# copied from the gcc tree's booted template.
cmake -S "$root" --preset clang -B "$clang_build" "${i686_args[@]}" -DQM_E2E_TEMPLATE="$build/e2e-template" >/dev/null
env -u QM_LOG4CPLUS_ROOT cmake -S "$root" --preset x64 -B "$x64_build" "${x64_args[@]}" \
    -DQM_E2E_TEMPLATE="$build/e2e-template" >/dev/null
# What clang-tidy needs of the clang tree, widl's header and the test
# programs' precompiled header, made now: clang-tidy runs beside that tree's
# build.
cmake --build "$clang_build" --target quillmarsh_idl_gen qm_test_main >/dev/null
# The gcc tree's cross-bitness tests (side by side, the installer, the
# check kit) use the x64 tree's DLL and programs: those now, the rest of that
# tree beside the tests.
record 0
begin "x64 DLL, qmfetch, qmlist and qmwincheck in $x64_build" "this output"
cmake --build "$x64_build" -j "$jobs" --target Quillmarsh qmfetch qmlist qmwincheck
record 0

# The clang and x64 builds, clang-tidy and the native build run beside the
# tests under Wine, at a lower priority, each the lower the later its result
# is needed, and report after them. Each runs in a session of its own, so
# that an early exit stops it whole; a kernel that groups the CPU by session
# (sched_autogroup) weighs the session, not the process, so the session's
# own nice value is set too: without it each background step had as much of
# the CPU as all the tests together, and the gcc tree's tests took 178 s
# instead of 98 s on 2 cores.
background() { # NICE LOG COMMAND...
    local level=$1 log=$2
    shift 2
    setsid bash -c 'echo "$1" >/proc/self/autogroup 2>/dev/null || true; exec nice -n "$@"' _ "$level" "$@" \
        >"$log" 2>&1 </dev/null &
}
pids=()
stop_background() { for pid in "${pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done; }
# Whatever the background step said, without ninja's progress lines.
report() { grep -vE '^\[[0-9]+/[0-9]+\] ' "$1" || true; }

clang_log=$clang_build/build.out
background 5 "$clang_log" cmake --build "$clang_build" -j "$jobs"
clang_pid=$!
pids+=("$clang_pid")
x64_log=$x64_build/build.out
background 10 "$x64_log" cmake --build "$x64_build" -j "$jobs"
x64_pid=$!
pids+=("$x64_pid")
# The native build and its unit tests; the fuzzing runs last, alone, since
# its budget is in seconds.
native_build=${QM_NATIVE_BUILD_DIR:-$root/build-native}
mkdir -p "$native_build"
native_log=$native_build/native-tests.out
background 15 "$native_log" bash "$root/scripts/native-tests.sh" --fuzz-seconds 0
native_pid=$!
pids+=("$native_pid")
tidy_log=$clang_build/clang-tidy.out
background 19 "$tidy_log" bash "$root/scripts/clang-tidy.sh" "$clang_build"
tidy_pid=$!
pids+=("$tidy_pid")

# The tests' prefix, like every other prefix of the run, is a copy of the
# one booted template, whose 1.3 GB of system DLLs the copies share as hard
# links.
if [ ! -f "$build/wineprefix/.quillmarsh-ready" ]; then
    bash "$root/installer/copy-prefix.sh" "$build/e2e-template" "$build/wineprefix"
fi

# One wine server for the whole run keeps each test program's start cheap;
# every tree's tests run in the gcc tree's prefix, one tree after the other.
# The server's helper processes must not inherit our output pipes, or they
# hold them open for as long as the server lives.
export QM_WINEPREFIX=$build/wineprefix WINEPREFIX=$build/wineprefix
# A server left persistent by an earlier, killed run never exits by itself.
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
timeout 60 wineserver -w || wineserver -k 2>/dev/null || true
wineserver -p
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
trap 'stop_background; WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true; summary' EXIT

# Twice as many test programs as cores: they spend most of their time
# waiting for the wine server.
test_jobs=$((jobs * 2))
# On a loaded machine Wine now and then fails to start a program at all
# ("ShellExecuteEx failed: Internal error", seen on 2 cores): a failed test
# runs once more, and one that fails twice fails the run. Both runs are in
# the log.
ctest_run=(ctest --output-on-failure -j "$test_jobs" --no-tests=error --repeat until-pass:2)
status=0
# One tree's tests: a phase, its retries named, and its status; the run goes
# on after a failed one.
run_tree_tests() { # TREE_NAME BUILD_DIR WHAT_RUNS_BESIDE [CTEST_ARG...]
    local tree=$1 dir=$2 beside=$3 rc=0
    shift 3
    begin "tests under Wine, $tree build ($beside beside them)" "$dir/Testing/Temporary/LastTest.log"
    (cd "$dir" && "${ctest_run[@]}" "$@") || rc=1
    note_retries "$tree" "$dir"
    record $rc
    [ "$rc" -eq 0 ] || status=1
}
run_tree_tests gcc "$build" "the other builds and clang-tidy"

# Waits for a tree's background build, shows what it said, stops on failure.
finish_build() {
    local name=$1 pid=$2 log=$3 build_status=0
    wait "$pid" || build_status=$?
    report "$log"
    if [ "$build_status" -ne 0 ]; then
        echo "$name build failed (status $build_status)" >&2
        exit 1
    fi
}

begin "clang build in $clang_build" "$clang_log"
finish_build clang "$clang_pid" "$clang_log"
record 0

# The installer's tests package the DLL as shipped: the gcc build's only.
# The clang tree checks the compiler: the matrices of Wine's msxml clients,
# which run the same handler as qmfetch and the synchronous clients do, run
# on the gcc and x64 trees only, and keep a 2-core run near ten minutes.
clang_only_elsewhere='^installer\.|Msxml'
run_tree_tests clang "$clang_build" "the x64 build and clang-tidy" -E "$clang_only_elsewhere"

begin "x64 build in $x64_build" "$x64_log"
finish_build x64 "$x64_pid" "$x64_log"
record 0

# 64-bit clients (qmfetch, the synchronous client, msxml under the 64-bit
# cscript) of the 64-bit DLL, in the same 64-bit prefix.
run_tree_tests x64 "$x64_build" "clang-tidy" -E '^installer\.'

# A background check: what it said, and its status in the summary; the run
# goes on after a failed one.
finish_check() { # PID LOG
    local check_status=0
    wait "$1" || check_status=$?
    cat "$2"
    record $check_status
    [ "$check_status" -eq 0 ] || status=1
    return $check_status
}

begin "native build and tests" "$native_log"
native_status=0
finish_check "$native_pid" "$native_log" || native_status=$?

begin "clang-tidy" "$clang_build/clang-tidy.log"
finish_check "$tidy_pid" "$tidy_log" || true

# The fuzzing last, alone: its budget is in seconds, not in inputs, and
# beside clang-tidy one of the three targets ran half as many.
begin "fuzzing" "this output; a fuzz finding's input in $native_build"
rc=0
if [ "$native_status" -eq 0 ]; then
    bash "$root/scripts/native-tests.sh" "$@" --fuzz-only || rc=1
else
    echo "fuzzing skipped: the native build or its tests failed"
    rc=1
fi
record $rc
[ "$rc" -eq 0 ] || status=1
phase "done, status $status"
exit $status
