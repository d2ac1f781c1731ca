#!/usr/bin/env bash
# The Windows check kit run under Wine as a person runs it on Windows: laid
# out as the release ships it (lay-out-kit.sh, with qmfetch and qmlist in
# ../x86 and ../x64), in a fresh prefix with the sample product, and started
# as winchecks.cmd under Wine's cmd. check-output.py then holds every line
# to ok or an explained skip, and the kit's expectations to what Wine does.
# Usage: winchecks-tests.sh SCENARIO WORK TEMPLATE DLL KIT QMFETCH QMLIST [DLL64 KIT64 QMFETCH64 QMLIST64]
#   machine    the DLLs registered machine-wide by regsvr32
#   per-user   the DLLs registered per user (regsvr32 /n /i:user) alone
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
scenario=${1:?scenario} work=${2:?work} template=${3:?template}
dll=${4:?dll} kit=${5:?kit} qmfetch=${6:?qmfetch} qmlist=${7:?qmlist}
dll64=${8:-} kit64=${9:-} qmfetch64=${10:-} qmlist64=${11:-}
wine_run=$source_root/cmake/wine-run.sh
product=QmSample

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ -n "$dll64" ]; then
    for f in "$dll64" "$kit64" "$qmfetch64" "$qmlist64"; do
        [ -f "$f" ] || fail "$f is missing: build the 64-bit tree's Quillmarsh, qmfetch, qmlist and qmwincheck"
    done
fi

dir=$work/$scenario
prefix=$dir/prefix
mkdir -p "$dir"
bash "$source_root/installer/copy-prefix.sh" "$template" "$prefix"
export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
wineserver -p </dev/null >/dev/null 2>&1
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
bash "$source_root/tests/e2e/make-sample.sh" "$prefix" "$product" >/dev/null

windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
# regsvr32 of the DLL's bitness, with a hard time limit.
register() {
    local regsvr32=$1 file=$2 rc=0
    shift 2
    timeout 60 "$wine_run" "$regsvr32" /s "$@" "$(windows_path "$file")" </dev/null >"$dir/regsvr32.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || { cat "$dir/regsvr32.log" >&2; fail "regsvr32 $* $file: exit code $rc"; }
}
case $scenario in
    machine) scope=() ;;
    per-user) scope=(/n /i:user) ;;
    *) fail "unknown scenario $scenario" ;;
esac
register 'C:\windows\syswow64\regsvr32.exe' "$dll" "${scope[@]}"
[ -z "$dll64" ] || register 'C:\windows\system32\regsvr32.exe' "$dll64" "${scope[@]}"

# The release's layout: dist/winchecks beside dist/x86 and dist/x64.
dist=$dir/dist
bash "$source_root/tools/winchecks/lay-out-kit.sh" "$dist/winchecks" "$kit" ${kit64:+"$kit64"}
mkdir -p "$dist/x86"
cp "$qmfetch" "$qmlist" "$dist/x86/"
if [ -n "$dll64" ]; then
    mkdir -p "$dist/x64"
    cp "$qmfetch64" "$qmlist64" "$dist/x64/"
fi

out=$dir/winchecks.out
rc=0
(cd "$dist/winchecks" && timeout 300 "$wine_run" cmd /c winchecks.cmd "quillmarsh://$product/index.html") \
    </dev/null >"$out" 2>"$dir/winchecks.err" || rc=$?
sed -i 's/\r$//' "$out"
cat "$out"
[ "$rc" -ne 124 ] || fail "winchecks.cmd hung, killed after 300 s"
bits=x86
[ -z "$kit64" ] || bits=x86,x64
served=$(stat -c %s "$prefix/drive_c/Program Files (x86)/$product/index.html")
python3 "$here/check-output.py" "$scenario" "$bits" "$rc" "$out" "$served"
[ "$scenario" = machine ] || exit 0

# The manual checks' holds, as a person uses them: while qmwincheck holds
# the list's mutexes a writer finds the list busy, and while it holds a
# served file the file cannot be deleted; each is free once it lets go.
holder=$dist/winchecks/x86/qmwincheck.exe
start_hold() {
    local name=$1 i
    shift
    rm -f "$dir/$name.in"
    mkfifo "$dir/$name.in"
    "$wine_run" "$holder" "$@" <"$dir/$name.in" >"$dir/$name.out" 2>&1 &
    hold_pid=$!
    # Open for writing until end_hold: the holder reads no end of input.
    exec 7>"$dir/$name.in"
    for i in $(seq 600); do
        grep -q '^holding ' "$dir/$name.out" && return 0
        kill -0 "$hold_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$dir/$name.out" >&2
    fail "qmwincheck $* does not say it holds"
}
end_hold() {
    local rc=0
    echo >&7
    exec 7>&-
    wait "$hold_pid" || rc=$?
    [ "$rc" -eq 0 ] || { cat "$dir/$1.out" >&2; fail "qmwincheck's hold ended with exit code $rc"; }
}
qmlist_show() {
    local rc=0
    timeout 60 "$wine_run" "$dist/x86/qmlist.exe" show </dev/null >"$dir/qmlist.out" 2>&1 || rc=$?
    echo "$rc"
}

start_hold list --hold-list
[ "$(qmlist_show)" -eq 5 ] && grep -q 'a writer holds' "$dir/qmlist.out" ||
    { cat "$dir/qmlist.out" >&2; fail "qmlist show while the list's mutexes are held: not busy"; }
end_hold list
[ "$(qmlist_show)" -eq 0 ] || { cat "$dir/qmlist.out" >&2; fail "qmlist show after the hold: not done"; }

start_hold file --hold-file "quillmarsh://$product/index.html"
held=$(sed -n 's/^holding \(.*\) open (read sharing only).*/\1/p' "$dir/file.out" | tr -d '\r')
held_unix=$(WINEDEBUG=-all winepath -u "$held" 2>/dev/null)
[ -f "$held_unix" ] || fail "the held file $held ($held_unix) is not there"
timeout 60 "$wine_run" cmd /c del /q "$held" </dev/null >/dev/null 2>&1 || true
end_hold file
# Still there once let go: the delete was refused, not left to the close.
[ -f "$held_unix" ] || fail "$held was deleted while qmwincheck held it"
timeout 60 "$wine_run" cmd /c del /q "$held" </dev/null >/dev/null 2>&1 || true
[ ! -f "$held_unix" ] || fail "$held cannot be deleted after the hold"
echo "winchecks-tests: the holds keep a writer and a delete out, and let go"
