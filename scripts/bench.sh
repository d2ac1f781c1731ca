#!/usr/bin/env bash
# Builds the benchmarks and the DLL (optimised, in a build tree of their own),
# makes or reuses their Wine prefix, registers the DLL there as regsvr32 does
# on a user's machine, and runs them, printing the figures.
# Usage: scripts/bench.sh [--quick] [handler|urlmon|coldstart|memory ...]
# Environment: QM_BENCH_BUILD_DIR (default: build-bench beside the sources).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_BENCH_BUILD_DIR:-$root/build-bench}

quick=()
runs=()
for arg in "$@"; do
    case $arg in
        --quick) quick=(--quick) ;;
        handler|urlmon|coldstart|memory) runs+=("$arg") ;;
        *) echo "usage: scripts/bench.sh [--quick] [handler|urlmon|coldstart|memory ...]" >&2; exit 2 ;;
    esac
done
[ "${#runs[@]}" -gt 0 ] || runs=(memory handler urlmon coldstart)

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build-log4cplus.sh"

# Quiet unless something fails.
quietly() {
    local out
    if ! out=$("$@" 2>&1); then
        printf '%s\n' "$out" >&2
        return 1
    fi
}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
    quietly cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF
fi
quietly cmake --build "$build" --target qm_bench Quillmarsh -j "$(nproc)"

# The benchmarks' own prefix: never the test prefix, never ~/.wine.
export QM_WINEPREFIX=$build/bench-prefix
export WINEPREFIX=$QM_WINEPREFIX
bench=$build/tools/bench/qm_bench.exe
run() { "$root/cmake/wine-run.sh" "$bench" "$@"; }

# A server that stays a few seconds after the last client keeps each start
# cheap and ends by itself.
"$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
wineserver -p5 2>/dev/null || true

run prepare
# The urlmon and cold-start runs reach the handler through the registry too.
# Registered as it ships: stripped.
dll=$build/shipped/Quillmarsh.dll
mkdir -p "$(dirname "$dll")"
quietly "${QM_STRIP:-i686-w64-mingw32-strip}" -o "$dll" "$build/server/Quillmarsh.dll"
quietly timeout 60 "$root/cmake/wine-run.sh" regsvr32 /s "Z:${dll//\//\\}"

echo "Quillmarsh benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(uname -m)), $(wine --version)"
echo
# Each run in a fresh process: the memory figures must not see the others.
for name in "${runs[@]}"; do
    if [ "$name" = memory ]; then run memory; else run "$name" "${quick[@]}"; fi
    echo
done
