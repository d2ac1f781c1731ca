#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the project's own sources
# with the compile commands of a clang build tree, in parallel. Fails on any
# finding. The tree must be built first: widl's header is generated there.
#
# Usage: scripts/clang-tidy.sh [BUILD_DIR]   (default QM_CLANG_BUILD_DIR or build-clang/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${QM_CLANG_BUILD_DIR:-$root/build-clang}}
jobs=${QM_JOBS:-$(nproc)}

if [ ! -f "$build/compile_commands.json" ]; then
    echo "clang-tidy: no compile_commands.json in $build (configure it with cmake/clang-mingw-i686.cmake)" >&2
    exit 2
fi
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$runner" ]; then
    echo "clang-tidy: run-clang-tidy not found (scripts/install-deps.sh installs it)" >&2
    exit 2
fi

# Our floors only: neither GoogleTest's sources nor widl's output in the build tree.
floors='(com|common|config|diagnostics|protocol|registrar|server|tests|tools)'
files="^$(printf '%s' "$root" | sed 's/[.[\*^$()+?{|]/\\&/g')/$floors/.*\.(c|cpp)\$"

log=$build/clang-tidy.log
echo "== clang-tidy ($jobs jobs) over $root, compile commands of $build"
status=0
# The static analyzer in its shallow mode (less inlining across calls): the
# deep mode took up to 20 s a file, five times as long, and CI has not the
# time; each function's own paths are still followed.
analyzer=(-extra-arg=-Xclang -extra-arg=-analyzer-config -extra-arg=-Xclang -extra-arg=mode=shallow)
"$runner" -p "$build" -j "$jobs" -quiet "${analyzer[@]}" "$files" >"$log" 2>&1 || status=$?
# Only the findings and their notes; run-clang-tidy's own lines stay in the log.
findings=$(sed -e 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sort -u || true)
if [ -n "$findings" ]; then
    sed -e 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Error while processing|Suppressed [0-9]+ warnings|Use -header-filter|Found compiler error)' >&2 || true
    echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) finding(s); full log in $log" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "clang-tidy: failed without a finding (status $status); see $log" >&2
    tail -20 "$log" >&2
    exit 1
fi
echo "clang-tidy: no findings"
