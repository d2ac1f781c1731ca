#!/usr/bin/env bash
# The installer under Wine's own msiexec, each scenario in a fresh prefix (a
# copy of the end-to-end tests' template), each step with a hard time limit.
# Usage: installer-tests.sh STEP WORK
#   build DLL VERSION TEMPLATE   the package of the built DLL (and one of an
#                                older version), and the reference: the same
#                                DLL registered by regsvr32 where the package
#                                installs it
#   debuglink                    the stripped DLL and its debug information
#   machine-install QMFETCH      per machine: the registry as regsvr32 leaves
#                                it, and real clients fetch a sample file
#   machine-repair               a repair puts back a deleted key and file
#   machine-uninstall QMFETCH    nothing of ours left; the scheme is unknown
#   upgrade                      a newer version over an older one
#   per-user                     HKCU\Software\Classes and nothing in HKLM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
step=${1:?step} work=${2:?work}
shift 2
wine_run=$source_root/cmake/wine-run.sh
regcheck=(python3 "$here/regcheck.py")
objdump=${QM_OBJDUMP:-i686-w64-mingw32-objdump}
product=QmSample
folder='C:\Program Files (x86)\Quillmarsh'

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# One Windows program, killed after LIMIT seconds; its output in $log.
log=$work/$step.log
run_limited() {
    local limit=$1; shift
    local rc=0
    timeout "$limit" "$wine_run" "$@" </dev/null >"$log" 2>&1 || rc=$?
    sed -i 's/\r$//' "$log"
    [ "$rc" -ne 124 ] || { cat "$log" >&2; fail "hung, killed after $limit s: $*"; }
    return "$rc"
}
must() {
    local rc=0
    run_limited 120 "$@" || rc=$?
    [ "$rc" -eq 0 ] || { cat "$log" >&2; fail "exit code $rc: $*"; }
}

use_prefix() {
    prefix=$work/$1
    export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
}
# A fresh copy of the template, with its own running server and the sample
# product laid out; the server ends when the step does.
fresh_prefix() {
    use_prefix "$1"
    bash "$source_root/installer/copy-prefix.sh" "$work/template" "$prefix"
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
    bash "$source_root/tests/e2e/make-sample.sh" "$prefix" "$product"
    cp "$work/current/Quillmarsh-$(cat "$work/version").msi" "$prefix/drive_c/current.msi"
    cp "$work/older/Quillmarsh-$(cat "$work/older-version").msi" "$prefix/drive_c/older.msi"
}
# An existing prefix of an earlier step.
reuse_prefix() {
    use_prefix "$1"
    [ -d "$prefix" ] || fail "no prefix $prefix: its first step did not run"
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
}

# The 32-bit view of a classes root, as the DLL and its clients see it; a
# fresh prefix's HKCU has none, which counts as empty.
export_classes() {
    local root=$1 name=$2 rc=0
    run_limited 120 reg export "$root\\Software\\Classes" "C:\\$name.reg" /reg:32 /y || rc=$?
    if [ "$rc" -ne 0 ]; then
        [ "$root" = HKCU ] && grep -q 'Unable to find the specified registry key' "$log" || { cat "$log" >&2; fail "cannot export $root classes"; }
        : >"$prefix/drive_c/$name.reg"
    fi
    echo "$prefix/drive_c/$name.reg"
}

msiexec() { must msiexec "$@" /qn; }

installed_dll() { echo "$prefix/drive_c/Program Files (x86)/Quillmarsh/Quillmarsh.dll"; }

# The sample's page through qmfetch and through msxml's XMLHTTP under cscript.
fetch_sample() {
    local qmfetch=$1 page="$prefix/drive_c/Program Files (x86)/$product/index.html"
    rm -f "$prefix/drive_c/fetched.html"
    must "$qmfetch" --timeout 20 -o 'C:\fetched.html' "quillmarsh://$product/index.html"
    cmp -s "$page" "$prefix/drive_c/fetched.html" || fail "qmfetch got other bytes than $page"
    cp "$source_root/tests/e2e/xmlclient.js" "$prefix/drive_c/xmlclient.js"
    must 'C:\windows\syswow64\cscript.exe' //nologo 'C:\xmlclient.js' xmlhttp Msxml2.XMLHTTP.6.0 sync \
        "quillmarsh://$product/index.html" 'C:\fetched-hex.xml' 20000
    grep -q "^RESULT ok status=[0-9]* bytes=$(stat -c %s "$page")" "$log" || { cat "$log" >&2; fail "cscript: no whole fetch"; }
    local hex
    hex=$(sed -n 's|.*<body[^>]*>\([0-9a-fA-F]*\)</body>.*|\1|p' "$prefix/drive_c/fetched-hex.xml")
    [ "$hex" = "$(xxd -p "$page" | tr -d '\n')" ] || fail "cscript got other bytes than $page"
    note "qmfetch and msxml under cscript got $product/index.html"
}

# A request fails as one for a scheme that was never registered: the same
# result from qmfetch and from msxml.
fails_as_unknown() {
    local qmfetch=$1 url="quillmarsh://$product/index.html" never="qmnever://$product/index.html"
    local rc=0 rc_never=0 result result_never
    run_limited 60 "$qmfetch" --timeout 20 "$url" || rc=$?
    result=$(grep '^result:' "$log" || true)
    run_limited 60 "$qmfetch" --timeout 20 "$never" || rc_never=$?
    result_never=$(grep '^result:' "$log" || true)
    [ "$rc" -ne 0 ] && [ -n "$result" ] || fail "qmfetch still fetched $url ($result)"
    [ "$rc" = "$rc_never" ] && [ "$result" = "$result_never" ] \
        || fail "qmfetch: $url gave $rc '$result', a scheme never registered $rc_never '$result_never'"
    cp "$source_root/tests/e2e/xmlclient.js" "$prefix/drive_c/xmlclient.js"
    must 'C:\windows\syswow64\cscript.exe' //nologo 'C:\xmlclient.js' xmlhttp Msxml2.XMLHTTP.6.0 sync "$url" 'C:\x.xml' 20000
    result=$(grep '^RESULT' "$log" || true)
    must 'C:\windows\syswow64\cscript.exe' //nologo 'C:\xmlclient.js' xmlhttp Msxml2.XMLHTTP.6.0 sync "$never" 'C:\x.xml' 20000
    result_never=$(grep '^RESULT' "$log" || true)
    [[ "$result" == "RESULT error 0x"* ]] || fail "cscript: $url gave '$result'"
    [ "${result:0:23}" = "${result_never:0:23}" ] || fail "cscript: $url gave '$result', a scheme never registered '$result_never'"
    note "$url fails as $never does: $result"
}

# The package's records of installed products with our upgrade code.
installed_products() {
    local rc=0
    run_limited 60 reg query 'HKLM\Software\Classes\Installer\UpgradeCodes' /s /reg:32 || rc=$?
    grep -c '^    [0-9A-F]\{32\}' "$log" || true
}

case $step in
build)
    dll=${1:?dll} version=${2:?version} template=${3:?template}
    rm -rf "$work"
    mkdir -p "$work"
    echo "$version" >"$work/version"
    # The older version differs in its last field that is not zero: the case
    # Windows Installer's three-field comparison makes hardest.
    older=$(python3 -c 'import sys; v = [int(x) for x in sys.argv[1].split(".")]
i = max(i for i, x in enumerate(v) if x > 0); v[i] -= 1; print(".".join(map(str, v)))' "$version")
    echo "$older" >"$work/older-version"
    bash "$source_root/installer/make-msi.sh" "$dll" "$version" "$template" "$work/current"
    bash "$source_root/installer/make-msi.sh" "$dll" "$older" "$template" "$work/older" "$work/current"
    # The scenarios' template: cscript registers its own type library when
    # it first runs, so it runs once here, before any comparison starts.
    use_prefix template
    bash "$source_root/installer/copy-prefix.sh" "$template" "$prefix"
    echo 'WScript.Echo("ready");' >"$prefix/drive_c/ready.js"
    must 'C:\windows\syswow64\cscript.exe' //nologo 'C:\ready.js'
    wineserver -w
    # The reference: the stripped DLL where the package puts it, registered
    # by regsvr32, and the template's classes before.
    use_prefix reference
    bash "$source_root/installer/copy-prefix.sh" "$work/template" "$prefix"
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
    exported=$(export_classes HKLM before)
    cp "$exported" "$work/template-classes.reg"
    mkdir -p "$(dirname "$(installed_dll)")"
    cp "$work/current/Quillmarsh.dll" "$(installed_dll)"
    must regsvr32 /s "$folder\\Quillmarsh.dll"
    exported=$(export_classes HKLM after)
    cp "$exported" "$work/regsvr32-classes.reg"
    wineserver -k; trap - EXIT
    rm -rf "$prefix"
    note "packages $version and $older, and the reference registration, in $work"
    ;;
debuglink)
    # gdb, given the stripped DLL, finds a function's source file in the file
    # the debug link names (it checks the CRC too); without that file, not.
    dir=$work/current
    "$objdump" -h "$dir/Quillmarsh.dll" >"$log"
    ! grep -q ' \.debug_' "$log" || fail "the stripped DLL still has debug sections"
    gdb_line() { gdb -batch -nx -ex 'info functions ^DllRegisterServer@' "$1" 2>&1 | sed -n 's/^File \(.*\):$/\1/p'; }
    found=$(gdb_line "$dir/Quillmarsh.dll")
    [[ "$found" == */server/*.cpp ]] || fail "gdb found no source file for DllRegisterServer through the debug link"
    mkdir -p "$work/alone"
    cp "$dir/Quillmarsh.dll" "$work/alone/"
    [ -z "$(gdb_line "$work/alone/Quillmarsh.dll")" ] || fail "the stripped DLL carries its own line information"
    note "gdb: DllRegisterServer at $found, through Quillmarsh.dll.debug"
    ;;
machine-install)
    qmfetch=${1:?qmfetch}
    fresh_prefix machine
    msiexec /i 'C:\current.msi'
    [ -f "$(installed_dll)" ] || fail "no $(installed_dll)"
    cmp -s "$(installed_dll)" "$work/current/Quillmarsh.dll" || fail "the installed DLL is not the stripped one"
    exported=$(export_classes HKLM installed)
    "${regcheck[@]}" same "$work/regsvr32-classes.reg" "$exported" \
        || fail "HKLM classes after the install differ from what regsvr32 writes"
    note "every key and value in HKLM\\Software\\Classes as regsvr32 writes them"
    fetch_sample "$qmfetch"
    ;;
machine-repair)
    reuse_prefix machine
    must reg delete 'HKLM\Software\Classes\PROTOCOLS\Handler\quillmarsh' /f /reg:32
    rm -f "$(installed_dll)"
    # What /fa asks for; Wine 8's msiexec /f cannot repair (see the README).
    msiexec /i 'C:\current.msi' REINSTALL=ALL REINSTALLMODE=a
    [ -f "$(installed_dll)" ] || fail "the repair did not put the DLL back"
    exported=$(export_classes HKLM repaired)
    "${regcheck[@]}" same "$work/regsvr32-classes.reg" "$exported" \
        || fail "HKLM classes after the repair differ from what regsvr32 writes"
    note "the scheme key and the DLL are back"
    ;;
machine-uninstall)
    qmfetch=${1:?qmfetch}
    reuse_prefix machine
    msiexec /x 'C:\current.msi'
    [ ! -e "$prefix/drive_c/Program Files (x86)/Quillmarsh" ] || fail "the folder is still there"
    exported=$(export_classes HKLM removed)
    "${regcheck[@]}" absent "$work/template-classes.reg" "$work/regsvr32-classes.reg" "$exported" \
        || fail "keys of ours left after the uninstall"
    [ "$(installed_products)" = 0 ] || fail "the product is still recorded as installed"
    note "no key, file or folder of ours left"
    fails_as_unknown "$qmfetch"
    ;;
upgrade)
    fresh_prefix upgrade
    msiexec /i 'C:\older.msi'
    [ "$(installed_products)" = 1 ] || fail "the older version is not installed"
    msiexec /i 'C:\current.msi'
    [ "$(installed_products)" = 1 ] || fail "$(installed_products) products installed after the upgrade"
    must reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:32
    grep -q "DisplayVersion    REG_SZ    $(cat "$work/version")\$" "$log" || fail "the version installed is not the newer one"
    [ "$(find "$prefix/drive_c" -iname Quillmarsh.dll | wc -l)" = 1 ] || fail "more than one Quillmarsh.dll"
    exported=$(export_classes HKLM upgraded)
    "${regcheck[@]}" same "$work/regsvr32-classes.reg" "$exported" \
        || fail "HKLM classes after the upgrade differ from what regsvr32 writes"
    note "$(cat "$work/older-version") replaced by $(cat "$work/version"): one DLL, one registration"
    msiexec /x 'C:\current.msi'
    exported=$(export_classes HKLM removed)
    "${regcheck[@]}" absent "$work/template-classes.reg" "$work/regsvr32-classes.reg" "$exported" \
        || fail "keys of ours left after uninstalling the upgrade"
    [ ! -e "$prefix/drive_c/Program Files (x86)/Quillmarsh" ] || fail "the folder is still there"
    ;;
per-user)
    fresh_prefix user
    machine_before=$(export_classes HKLM machine-before)
    user_before=$(export_classes HKCU user-before)
    # Windows: ALLUSERS=2 MSIINSTALLPERUSER=1. Wine 8 ignores the second and
    # installs per user with ALLUSERS="".
    msiexec /i 'C:\current.msi' 'ALLUSERS=""' MSIINSTALLPERUSER=1
    exported=$(export_classes HKCU user-installed)
    "${regcheck[@]}" added "$user_before" "$exported" \
        "$work/template-classes.reg" "$work/regsvr32-classes.reg" \
        || fail "HKCU classes after a per-user install are not what regsvr32 writes per machine"
    exported=$(export_classes HKLM machine-installed)
    "${regcheck[@]}" same "$machine_before" "$exported" \
        || fail "a per-user install wrote HKLM classes"
    must reg export 'HKLM\Software\Classes' 'C:\machine64.reg' /reg:64 /y
    "${regcheck[@]}" absent "$work/template-classes.reg" "$work/regsvr32-classes.reg" "$prefix/drive_c/machine64.reg" \
        || fail "a per-user install wrote keys of ours into the 64-bit view of HKLM"
    note "the keys are under HKCU\\Software\\Classes and none in HKLM"
    msiexec /x 'C:\current.msi' 'ALLUSERS=""'
    exported=$(export_classes HKCU user-removed)
    "${regcheck[@]}" same "$user_before" "$exported" \
        || fail "keys of ours left in HKCU after the per-user uninstall"
    [ ! -e "$prefix/drive_c/Program Files (x86)/Quillmarsh" ] || fail "the folder is still there"
    note "the per-user uninstall leaves HKCU as it was"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
