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
# Wine names Unix files in the locale's character set: under one that is not
# UTF-8 (POSIX, where LANG is unset, as on a bare machine or under env -i) a
# file name beyond ASCII cannot be made, and the tests make such names.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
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
