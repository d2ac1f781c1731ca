#!/usr/bin/env bash
# Builds the benchmarks and the DLL (optimised, in a build tree of their own
# per bitness), makes or reuses their Wine prefix, registers the DLL there as
# regsvr32 does on a user's machine, and runs them, printing the figures: for
# the 32-bit DLL with 32-bit clients, then for the 64-bit DLL with 64-bit
# clients (both in 64-bit prefixes, as on 64-bit Windows).
# Usage: scripts/bench.sh [--quick] [--bits 32|64] [handler|urlmon|coldstart|memory ...]
# Environment: QM_BENCH_BUILD_DIR (default: build-bench beside the sources;
# the 64-bit tree is the same with "-x64" appended).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build32=${QM_BENCH_BUILD_DIR:-$root/build-bench}

usage() { echo "usage: scripts/bench.sh [--quick] [--bits 32|64] [handler|urlmon|coldstart|memory ...]" >&2; exit 2; }
quick=()
runs=()
bits=(32 64)
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=(--quick) ;;
        --bits) [ $# -ge 2 ] || usage
                case $2 in 32|64) bits=("$2") ;; *) usage ;; esac
                shift ;;
        handler|urlmon|coldstart|memory) runs+=("$1") ;;
        *) usage ;;
    esac
    shift
done
[ "${#runs[@]}" -gt 0 ] || runs=(memory handler urlmon coldstart)

bash "$root/scripts/install-deps.sh"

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

# One bitness: its tree, its prefix, its DLL registered by the regsvr32 of
# its own bitness.
bench_bits() {
    local bits=$1 arch build toolchain regsvr32
    # No tests, so no log4cplus: the DLL and the benchmarks link the sinks
    # built out.
    if [ "$bits" = 64 ]; then
        arch=x86_64 build=$build32-x64 toolchain=$root/cmake/mingw-x86_64.cmake
        regsvr32='C:\windows\system32\regsvr32.exe'
    else
        arch=i686 build=$build32 toolchain=$root/cmake/mingw-i686.cmake
        regsvr32='C:\windows\syswow64\regsvr32.exe'
    fi
    if [ ! -f "$build/CMakeCache.txt" ]; then
        quietly cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    fi
    quietly cmake --build "$build" --target qm_bench Quillmarsh -j "$(nproc)"

    # The benchmarks' own prefix: never the test prefix, never ~/.wine.
    export QM_WINEPREFIX=$build/bench-prefix
    export WINEPREFIX=$QM_WINEPREFIX
    local bench=$build/tools/bench/qm_bench.exe
    run() { "$root/cmake/wine-run.sh" "$bench" "$@"; }

    # A server that stays a few seconds after the last client keeps each
    # start cheap and ends by itself.
    "$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
    wineserver -p5 2>/dev/null || true

    run prepare
    # The urlmon and cold-start runs reach the handler through the registry
    # too. Registered as it ships: stripped.
    local dll=$build/shipped/Quillmarsh.dll
    mkdir -p "$(dirname "$dll")"
    quietly "$arch-w64-mingw32-strip" -o "$dll" "$build/server/Quillmarsh.dll"
    quietly timeout 60 "$root/cmake/wine-run.sh" "$regsvr32" /s "Z:${dll//\//\\}"

    echo "Quillmarsh benchmarks, $bits-bit DLL and clients, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores" \
         "($(uname -m)), $(wine --version)"
    # The build's size check: the size, its limit and where the bytes come from.
    cat "$build/server/Quillmarsh.dll.size.txt"
    echo
    # Each run in a fresh process: the memory figures must not see the others.
    local name
    for name in "${runs[@]}"; do
        if [ "$name" = memory ]; then run memory; else run "$name" "${quick[@]}"; fi
        echo
    done
}

for b in "${bits[@]}"; do bench_bits "$b"; done
