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

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${QM_LOG4CPLUS_ROOT:-}" ]; then cmake_args+=("-DLOG4CPLUS_ROOT=$QM_LOG4CPLUS_ROOT"); fi
if [ "${CI:-}" = true ]; then cmake_args+=(-DQM_WARNINGS_AS_ERRORS=ON); fi

echo "== gcc build in $build"
cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
# The clang tree's end-to-end prefix is copied from the gcc tree's template.
echo "== clang build in $clang_build"
cmake -S "$root" -B "$clang_build" -G Ninja "${cmake_args[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/clang-mingw-i686.cmake" \
    -DQM_E2E_TEMPLATE="$build/e2e-template" >/dev/null
cmake --build "$clang_build" -j "$jobs"

# One wine server for the whole run keeps each test program's start cheap;
# both trees' tests run in the gcc tree's prefix, one tree after the other.
# The server's helper processes must not inherit our output pipes, or they
# hold them open for as long as the server lives.
export QM_WINEPREFIX=$build/wineprefix WINEPREFIX=$build/wineprefix
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
trap 'WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true' EXIT

status=0
echo "== tests under Wine, gcc build"
(cd "$build" && ctest --output-on-failure -j "$jobs" --no-tests=error) || status=1
echo "== tests under Wine, clang build"
(cd "$clang_build" && ctest --output-on-failure -j "$jobs" --no-tests=error) || status=1

bash "$root/scripts/clang-tidy.sh" "$clang_build" || status=1

if [ -x "$root/scripts/native-tests.sh" ]; then
    bash "$root/scripts/native-tests.sh" "$@" || status=1
fi
exit $status
