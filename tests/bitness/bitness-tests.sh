#!/usr/bin/env bash
# Both bitnesses of the DLL registered side by side in one 64-bit prefix:
# every order of the two registrations and removals, machine-wide and per
# user, with after each step a fetch by each bitness's qmfetch (machine-wide)
# and the keys of both registry views. Each Wine step has a hard time limit.
# Usage: bitness-tests.sh WORK TEMPLATE DLL32 QMFETCH32 DLL64 QMFETCH64 PROBE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
work=${1:?work} template=${2:?template}
dll[32]=${3:?dll32} qmfetch[32]=${4:?qmfetch32} dll[64]=${5:?dll64} qmfetch[64]=${6:?qmfetch64} probe=${7:?probe}
wine_run=$source_root/cmake/wine-run.sh
clsid='{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}'
libid='{E2817B3C-6A05-4C9D-8F14-93D5A0C7B26E}'
appid='{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}'
iid='{0C6F5A28-D94E-4B73-A1C2-5E8B37F90D41}'
# Where each bitness is installed, and its regsvr32.
installed[32]='C:\qm32\Quillmarsh.dll' installed[64]='C:\qm64\Quillmarsh.dll'
regsvr32[32]='C:\windows\syswow64\regsvr32.exe' regsvr32[64]='C:\windows\system32\regsvr32.exe'
# The keys both views share, under Wine and on Windows alike.
shared_keys=("AppID\\$appid" 'AppID\Quillmarsh.DLL' 'Quillmarsh.QuillmarshOLE.1' 'Quillmarsh.QuillmarshOLE'
             'PROTOCOLS\Handler\quillmarsh' "TypeLib\\$libid\\1.0")
no_handler=0x800401E4

fail() { echo "FAIL: $* (after: $steps)" >&2; exit 1; }
log=$work/step.log
# One Windows program, killed after 60 s; its exit code is returned.
run_limited() {
    local rc=0
    timeout 60 "$wine_run" "$@" </dev/null >"$log" 2>&1 || rc=$?
    sed -i 's/\r$//' "$log"
    [ "$rc" -ne 124 ] || { cat "$log" >&2; fail "hung, killed after 60 s: $*"; }
    return "$rc"
}

prefix=$work/prefix
export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
bash "$source_root/installer/copy-prefix.sh" "$template" "$prefix"
wineserver -p </dev/null >/dev/null 2>&1
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
# The sample product for 32-bit processes (Program Files (x86)), and the same
# for 64-bit ones, which see C:\Program Files.
bash "$source_root/tests/e2e/make-sample.sh" "$prefix" QmSample
mkdir -p "$prefix/drive_c/Program Files/Common Files"
cp -a "$prefix/drive_c/Program Files (x86)/QmSample" "$prefix/drive_c/Program Files/"
cp -a "$prefix/drive_c/Program Files (x86)/Common Files/Tavrin Suite" "$prefix/drive_c/Program Files/Common Files/"
expected_page="$prefix/drive_c/Program Files (x86)/QmSample/index.html"
for b in 32 64; do
    mkdir -p "$prefix/drive_c/qm$b"
    cp "${dll[$b]}" "$prefix/drive_c/qm$b/Quillmarsh.dll"
    cp "${qmfetch[$b]}" "$prefix/drive_c/qm$b/qmfetch.exe"
done
cp "${probe:?}" "$prefix/drive_c/qm32/qm_registry_probe.exe"

# Every key the checks look at, read once after each step by one probe
# (qm_registry_probe) in both views and both roots, instead of a reg query
# a key.
probed_keys=("CLSID\\$clsid" "CLSID\\$clsid\\InprocServer32" "CLSID\\$iid" "CLSID\\$iid\\InprocServer32"
             "Interface\\$iid\\ProxyStubClsid32" "TypeLib\\$libid" "TypeLib\\$libid\\1.0\\0\\win32"
             "TypeLib\\$libid\\1.0\\0\\win64" "${shared_keys[@]}")
state=$work/state.txt
probe_state() {
    local rc=0
    run_limited 'C:\qm32\qm_registry_probe.exe' "${probed_keys[@]}" || rc=$?
    [ "$rc" -eq 0 ] || { cat "$log" >&2; fail "registry probe exit code $rc"; }
    cp "$log" "$state"
}
# The probe's line for VIEW ROOT KEY, without its label.
probed() {
    local line
    line=$(grep -F -- "$1 $2 $3"$'\t' "$state" | head -n 1) || true
    [ -n "$line" ] || fail "the probe did not report $1 $2 $3"
    printf '%s\n' "${line#*$'\t'}"
}
# key_in VIEW ROOT KEY: whether the key exists in view 32 or 64 of ROOT's classes.
key_in() { [ "$(probed "$@" | cut -f1)" = yes ]; }
expect_key() { # yes|no VIEW ROOT KEY
    local want=$1; shift
    if key_in "$@"; then [ "$want" = yes ] || fail "$2 view $1: $3 is left"; 
    else [ "$want" = no ] || fail "$2 view $1: $3 is missing"; fi
}
# The default value of a key in a view, empty when it has none.
default_of() { probed "$@" | cut -s -f2; }

# served|refused BITNESS: a fetch by that bitness's qmfetch.
expect_fetch() {
    local want=$1 b=$2 rc=0
    rm -f "$prefix/drive_c/fetched.html"
    run_limited "C:\\qm$b\\qmfetch.exe" --timeout 20 -o 'C:\fetched.html' quillmarsh://QmSample/index.html || rc=$?
    if [ "$want" = served ]; then
        [ "$rc" -eq 0 ] || { cat "$log" >&2; fail "$b-bit fetch not served (exit $rc)"; }
        cmp -s "$expected_page" "$prefix/drive_c/fetched.html" || fail "$b-bit fetch: other bytes than on disk"
    else
        grep -q "^result: *$no_handler" "$log" || { cat "$log" >&2; fail "$b-bit fetch: not $no_handler"; }
    fi
}

# Machine-wide: after each step, what a fetch by each bitness and the keys
# of each view show, from the set of bitnesses registered.
check_machine() {
    local b any=no
    for b in 32 64; do [ -n "${registered[$b]:-}" ] && any=yes; done
    for b in 32 64; do
        if [ -n "${registered[$b]:-}" ]; then
            expect_fetch served "$b"
            [ "$(default_of "$b" HKLM "CLSID\\$clsid\\InprocServer32")" = "${installed[$b]}" ] \
                || fail "view $b: the class is not the $b-bit library's"
            [ "$(default_of "$b" HKLM "Interface\\$iid\\ProxyStubClsid32")" = "$iid" ] \
                || fail "view $b: the interface has not its own proxy/stub"
            expect_key yes "$b" HKLM "CLSID\\$iid\\InprocServer32"
            expect_key yes 32 HKLM "TypeLib\\$libid\\1.0\\0\\win$b"
        else
            expect_fetch refused "$b"
            expect_key no "$b" HKLM "CLSID\\$clsid"
            expect_key no "$b" HKLM "CLSID\\$iid"
            [ "$(default_of "$b" HKLM "Interface\\$iid\\ProxyStubClsid32")" != "$iid" ] \
                || fail "view $b: the proxy/stub's interface entry is left"
            expect_key no 32 HKLM "TypeLib\\$libid\\1.0\\0\\win$b"
        fi
    done
    local key
    for key in "${shared_keys[@]}"; do expect_key "$any" 32 HKLM "$key"; expect_key "$any" 64 HKLM "$key"; done
}

# Per user: Wine's urlmon reads no per-user class, so the keys are checked.
# Windows keeps HKCU\Software\Classes\CLSID and Interface per view too; Wine 8
# shares all of the user's classes, so there the class key is one, holds the
# last registration, and any removal takes it.
check_user() {
    local b any=no
    for b in 32 64; do [ -n "${registered[$b]:-}" ] && any=yes; done
    [ "$any" = yes ] && [ "$last" = U ] && any=no
    for b in 32 64; do
        if [ "$any" = yes ]; then
            [ "$(default_of "$b" HKCU "CLSID\\$clsid\\InprocServer32")" = "${installed[$newest]}" ] \
                || fail "user view $b: the class is not the last registered library's"
        else
            expect_key no "$b" HKCU "CLSID\\$clsid"
            expect_key no "$b" HKCU "CLSID\\$iid"
        fi
        # Wine writes per-user type libraries machine-wide, one entry per bitness.
        if [ -n "${registered[$b]:-}" ]; then expect_key yes 32 HKLM "TypeLib\\$libid\\1.0\\0\\win$b"
        else expect_key no 32 HKLM "TypeLib\\$libid\\1.0\\0\\win$b"; fi
    done
    local key
    for key in "${shared_keys[@]:0:5}"; do expect_key "$any" 64 HKCU "$key"; done
    # The type library aside, which Wine writes machine-wide.
    for key in "${shared_keys[@]:0:5}"; do expect_key no 64 HKLM "$key"; done
    [ -n "${registered[32]:-}${registered[64]:-}" ] || expect_key no 32 HKLM "TypeLib\\$libid"
}

# One sequence: steps such as R32 U64 (register, unregister), machine-wide
# (scope machine) or per user (scope user); it must end with nothing left.
run_sequence() {
    local scope=$1 step; shift
    registered=() steps="$scope:"
    for step in "$@"; do
        local op=${step:0:1} b=${step:1} args=(/s) rc=0
        steps="$steps $step"
        [ "$op" = U ] && args=(/u "${args[@]}")
        [ "$scope" = user ] && args+=(/n /i:user)
        run_limited "${regsvr32[$b]}" "${args[@]}" "${installed[$b]}" || rc=$?
        [ "$rc" -eq 0 ] || { cat "$log" >&2; fail "regsvr32 ${args[*]} exit code $rc"; }
        if [ "$op" = R ]; then registered[$b]=1 newest=$b; else unset "registered[$b]"; fi
        last=$op
        probe_state
        if [ "$scope" = machine ]; then check_machine; else check_user; fi
    done
    [ -z "${registered[32]:-}${registered[64]:-}" ] || fail "a sequence must end unregistered"
    echo "ok $steps"
}

sequences=(
    "R32 R64 U32 U64"
    "R32 R64 U64 U32"
    "R64 R32 U32 U64"
    "R64 R32 U64 U32"
    "R32 R64 U64 R64 U32 R32 U32 U64"
    "R64 U64 R32 R64 R32 U32 U64"
)
passed=0
for sequence in "${sequences[@]}"; do
    # shellcheck disable=SC2086
    run_sequence machine $sequence
    passed=$((passed + 1))
done
# Per user the class key is one under Wine: the two orders of removal suffice.
for sequence in "${sequences[@]:0:2}"; do
    # shellcheck disable=SC2086
    run_sequence user $sequence
    passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
