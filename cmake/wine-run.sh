#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away prefix of the build tree
# (QM_WINEPREFIX, else QM_BUILD_DIR/wineprefix, else ./wineprefix of the build
# tree the current folder is in). The
# prefix is made on first use, under a lock, so parallel callers share it.
set -euo pipefail
prefix=${QM_WINEPREFIX:-}
if [ -z "$prefix" ] && [ -n "${QM_BUILD_DIR:-}" ]; then prefix=$QM_BUILD_DIR/wineprefix; fi
if [ -z "$prefix" ]; then
    dir=$PWD
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run: no build tree above $PWD; set QM_WINEPREFIX" >&2; exit 2; }
    prefix=$dir/wineprefix
fi
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$prefix/.quillmarsh-ready" ]; then
    mkdir -p "$prefix"
    (
        flock 9
        if [ ! -f "$prefix/.quillmarsh-ready" ]; then
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w
            touch "$prefix/.quillmarsh-ready"
        fi
    ) 9>"$prefix.lock"
fi
exec wine "$@"
