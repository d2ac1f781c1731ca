#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build under Wine in the
# build tree's own prefix, and the native sanitizer build of the string rules.
# Installs what is missing first. Usage: scripts/test.sh [--fuzz-seconds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
jobs=$(nproc)

bash "$root/scripts/install-deps.sh"
if [ -x "$root/scripts/build-log4cplus.sh" ]; then bash "$root/scripts/build-log4cplus.sh"; fi

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${QM_LOG4CPLUS_ROOT:-}" ]; then cmake_args+=("-DLOG4CPLUS_ROOT=$QM_LOG4CPLUS_ROOT"); fi
cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

# One wine server for the whole run keeps each test program's start cheap.
# Its helper processes must not inherit our output pipes, or they hold them
# open for as long as the server lives.
export QM_WINEPREFIX=$build/wineprefix WINEPREFIX=$build/wineprefix
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
trap 'WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true' EXIT

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --no-tests=error) || status=1

if [ -x "$root/scripts/native-tests.sh" ]; then
    bash "$root/scripts/native-tests.sh" "$@" || status=1
fi
exit $status
