#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build twice, by gcc
# (build/) and by clang (build-clang/), each under Wine; clang-tidy over our
# sources; the native sanitizer build of the string rules. Warnings are
# errors when CI=true. Installs what is missing first.
# Usage: scripts/test.sh [--fuzz-seconds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
clang_build=${QM_CLANG_BUILD_DIR:-$root/build-clang}
jobs=${QM_JOBS:-$(nproc)}
export QM_JOBS=$jobs

bash "$root/scripts/install-deps.sh"
if [ -x "$root/scripts/build-log4cplus.sh" ]; then bash "$root/scripts/build-log4cplus.sh"; fi

cmake_args=()
if [ -n "${QM_LOG4CPLUS_ROOT:-}" ]; then cmake_args+=("-DLOG4CPLUS_ROOT=$QM_LOG4CPLUS_ROOT"); fi
if [ "${CI:-}" = true ]; then cmake_args+=(-DQM_WARNINGS_AS_ERRORS=ON); fi

phase() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }

phase "gcc build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
# The clang tree is a check, built without debug information; its
# end-to-end prefix is copied from the gcc tree's booted template.
phase "clang build in $clang_build"
cmake -S "$root" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/clang-mingw-i686.cmake" \
    -DQM_E2E_TEMPLATE="$build/e2e-template" >/dev/null
cmake --build "$clang_build" -j "$jobs"

# clang-tidy needs the CPU, the tests under Wine mostly wait: the analysis
# runs beside them at the lowest priority, and reports after them.
tidy_log=$clang_build/clang-tidy.out
setsid nice -n 19 bash "$root/scripts/clang-tidy.sh" "$clang_build" >"$tidy_log" 2>&1 </dev/null &
tidy_pid=$!

# One wine server for the whole run keeps each test program's start cheap;
# both trees' tests run in the gcc tree's prefix, one tree after the other.
# The server's helper processes must not inherit our output pipes, or they
# hold them open for as long as the server lives.
export QM_WINEPREFIX=$build/wineprefix WINEPREFIX=$build/wineprefix
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
trap 'kill -- -"$tidy_pid" 2>/dev/null || true; WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true' EXIT

# Twice as many test programs as cores: they spend most of their time
# waiting for the wine server.
test_jobs=$((jobs * 2))
status=0
phase "tests under Wine, gcc build"
(cd "$build" && ctest --output-on-failure -j "$test_jobs" --no-tests=error) || status=1
phase "tests under Wine, clang build"
(cd "$clang_build" && ctest --output-on-failure -j "$test_jobs" --no-tests=error) || status=1

phase "clang-tidy (started after the builds)"
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
cat "$tidy_log"
[ "$tidy_status" -eq 0 ] || status=1

if [ -x "$root/scripts/native-tests.sh" ]; then
    phase "native tests"
    bash "$root/scripts/native-tests.sh" "$@" || status=1
fi
phase "done, status $status"
exit $status
