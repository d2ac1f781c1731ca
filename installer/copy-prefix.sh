#!/usr/bin/env bash
# Copies a booted Wine prefix into a fresh one: the system folders (1.2 GB of
# DLLs nothing here writes to) as hard links, everything else as real copies.
# The template is booted first, under wine-run.sh's lock, when it is not yet.
# Usage: copy-prefix.sh TEMPLATE DEST   (DEST is removed first)
set -euo pipefail
template=${1:?template} dest=${2:?dest}
wine_run=$(cd "$(dirname "$0")/.." && pwd)/cmake/wine-run.sh
if [ ! -f "$template/.quillmarsh-ready" ]; then
    QM_WINEPREFIX=$template "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 || true
    [ -f "$template/.quillmarsh-ready" ] || { echo "copy-prefix: cannot boot $template" >&2; exit 1; }
fi
# A template's registry is on disk only once its server has ended.
WINEPREFIX=$template wineserver -w 2>/dev/null || true
if [ -d "$dest" ]; then
    WINEPREFIX=$dest wineserver -k 2>/dev/null || true
    WINEPREFIX=$dest wineserver -w 2>/dev/null || true
    rm -rf "$dest"
fi
mkdir -p "$dest"
linked=(system32 syswow64 winsxs)
excludes=()
for d in "${linked[@]}"; do excludes+=("--exclude=./drive_c/windows/$d"); done
tar -C "$template" "${excludes[@]}" -cf - . | tar -C "$dest" -xf -
for d in "${linked[@]}"; do
    if [ -d "$template/drive_c/windows/$d" ]; then cp -al "$template/drive_c/windows/$d" "$dest/drive_c/windows/$d"; fi
done
