#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the project's own sources
# with the compile commands of a clang build tree, in parallel. Fails on any
# finding. The tree needs only to be configured: what our sources include of
# the build is made here first.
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
tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
    echo "clang-tidy: clang-tidy not found (scripts/install-deps.sh installs it)" >&2
    exit 2
fi
# What our sources include of the build: widl's header, and the test
# programs' precompiled header. Made here when missing; scripts/test.sh makes
# them before the tree's build, which runs beside this.
needed=("$build/idl/Quillmarsh.h")
mapfile -t -O 1 needed < <(python3 -c '
import json, os, shlex, sys
for entry in json.load(open(sys.argv[1])):
    words = entry.get("arguments") or shlex.split(entry["command"])
    for i, word in enumerate(words[:-1]):
        if word == "-include-pch":
            name = words[i + 2] if words[i + 1] == "-Xclang" else words[i + 1]
            print(os.path.join(entry["directory"], name))
' "$build/compile_commands.json" | sort -u)
for file in "${needed[@]}"; do
    if [ ! -f "$file" ]; then
        cmake --build "$build" --target quillmarsh_idl_gen qm_test_main >/dev/null
        break
    fi
done

# Our floors only: neither GoogleTest's sources nor widl's output in the build tree.
floors='(com|common|config|diagnostics|protocol|registrar|server|tests|tools)'
files="^$(printf '%s' "$root" | sed 's/[.[\*^$()+?{|]/\\&/g')/$floors/.*\.(c|cpp)\$"
# Each source once, the largest first: a long one started last would keep
# one core busy alone at the end.
mapfile -t sources < <(python3 -c '
import json, os, re, sys
pattern = re.compile(sys.argv[2])
names = {os.path.normpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(sys.argv[1]))}
for name in sorted((n for n in names if pattern.search(n)), key=lambda n: (-os.path.getsize(n), n)):
    print(name)
' "$build/compile_commands.json" "$files")
if [ "${#sources[@]}" -eq 0 ]; then
    echo "clang-tidy: no source of ours in $build/compile_commands.json" >&2
    exit 2
fi

log=$build/clang-tidy.log
echo "== clang-tidy ($jobs jobs) over ${#sources[@]} sources of $root, compile commands of $build"
# The static analyzer in its shallow mode (less inlining across calls): the
# deep mode took up to 20 s a file, five times as long, and CI has not the
# time; each function's own paths are still followed.
analyzer=(-extra-arg=-Xclang -extra-arg=-analyzer-config -extra-arg=-Xclang -extra-arg=mode=shallow)
# A pool of our own, one output file a source: run-clang-tidy 14 waits for
# ever once one of its worker threads has died, as one did here on a loaded
# machine.
out=$build/clang-tidy.d
rm -rf "$out"
mkdir -p "$out"
check() { # INDEX SOURCE
    local rc=0
    "$tidy" -p "$build" -quiet "${analyzer[@]}" "$2" >"$out/$1.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || echo "$rc" >"$out/$1.status"
}
running=0
for i in "${!sources[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    check "$i" "${sources[$i]}" &
    running=$((running + 1))
done
wait
status=0
for i in "${!sources[@]}"; do
    echo "clang-tidy ${sources[$i]}"
    cat "$out/$i.log"
    if [ -f "$out/$i.status" ]; then
        status=1
        echo "clang-tidy: status $(cat "$out/$i.status") for ${sources[$i]}"
    fi
done >"$log"

# Only the findings and their notes; clang-tidy's own lines stay in the log.
findings=$(sed -e 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sort -u || true)
if [ -n "$findings" ]; then
    sed -e 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Error while processing|Suppressed [0-9]+ warnings|Use -header-filter|Found compiler error)' >&2 || true
    echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) finding(s); full log in $log" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "clang-tidy: failed without a finding; see $log" >&2
    grep -E '^clang-tidy: status ' "$log" >&2 || true
    tail -20 "$log" >&2
    exit 1
fi
echo "clang-tidy: no findings"
