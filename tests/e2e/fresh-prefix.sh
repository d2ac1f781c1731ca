#!/usr/bin/env bash
# Set-up of the end-to-end tests: a fresh Wine prefix (a copy of a template
# booted once per run), the built DLL registered machine-wide with
# regsvr32, and the sample product laid out.
# Usage: fresh-prefix.sh TEMPLATE PREFIX DLL PRODUCT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
template=${1:?template} prefix=${2:?prefix} dll=${3:?dll} product=${4:?product}
wine_run=$here/../../cmake/wine-run.sh

# The template is booted once; its system folders are shared as hard links.
bash "$here/../../installer/copy-prefix.sh" "$template" "$prefix"
export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
# Cheap starts for the test programs; the server ends by itself afterwards.
# Neither it nor the helpers Wine starts may hold CTest's output pipe open.
wineserver -p60 </dev/null >/dev/null 2>&1

windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
# A 64-bit DLL (PE machine 0x8664) is registered by the 64-bit regsvr32 of
# system32, into the 64-bit view its 64-bit clients read (bitness); a 32-bit
# one by the regsvr32 that Wine picks for it, as ever.
pe_header=$(od -An -tu4 -j 60 -N 4 "$dll" | tr -d ' ')
machine=$(od -An -tx1 -j "$pe_header" -N 6 "$dll" | tr -d ' \n')
case $machine in
    504500006486) regsvr32='C:\windows\system32\regsvr32.exe' ;;
    504500004c01) regsvr32=regsvr32 ;;
    *) echo "fresh-prefix: $dll is no x86 or x86-64 PE image" >&2; exit 1 ;;
esac
rc=0
log=$prefix.regsvr32.log
timeout 60 "$wine_run" "$regsvr32" /s "$(windows_path "$dll")" </dev/null >"$log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
    [ "$rc" -eq 124 ] && echo "fresh-prefix: regsvr32 hung (killed after 60 s)" >&2 \
                      || echo "fresh-prefix: regsvr32 /s failed with exit code $rc" >&2
    cat "$log" >&2
    exit 1
fi
"$here/make-sample.sh" "$prefix" "$product"
echo "fresh-prefix: $prefix ready: $(basename "$dll") registered, sample product $product laid out"
