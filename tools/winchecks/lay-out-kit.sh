#!/usr/bin/env bash
# Lays out the Windows check kit as the release ships it: DEST/winchecks.cmd
# (with CR LF line ends, which cmd's labels need), DEST/x86/qmwincheck.exe
# and, given one, DEST/x64/qmwincheck.exe. The script looks for qmfetch and
# qmlist in ../x86 and ../x64, where the release has them.
# Usage: lay-out-kit.sh DEST QMWINCHECK_X86 [QMWINCHECK_X64]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: lay-out-kit.sh DEST QMWINCHECK_X86 [QMWINCHECK_X64]} kit32=${2:?qmwincheck.exe (x86)} kit64=${3:-}
rm -rf "$dest"
mkdir -p "$dest/x86"
sed 's/\r*$/\r/' "$here/winchecks.cmd" > "$dest/winchecks.cmd"
cp "$kit32" "$dest/x86/qmwincheck.exe"
if [ -n "$kit64" ]; then
    mkdir -p "$dest/x64"
    cp "$kit64" "$dest/x64/qmwincheck.exe"
fi
