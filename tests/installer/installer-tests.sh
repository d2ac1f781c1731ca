#!/usr/bin/env bash
# The installer under Wine's own msiexec, each scenario in a fresh prefix (a
# copy of the end-to-end tests' template), each step with a hard time limit.
# Usage: installer-tests.sh STEP WORK
#   build VERSION TEMPLATE DLL QMFETCH QMLIST [DLL64 QMFETCH64 QMLIST64]
#                                the packages of the built DLLs (and ones of
#                                an older version), unsigned, and the
#                                references: the same DLLs registered by
#                                regsvr32 where the packages install them
#   debuglink                    the stripped DLLs and their debug information
#   layout                       where each package's files go per machine and
#                                per user: the bitnesses never share a folder
#   unversioned                  a module without a version resource stops
#                                the package
# the x86 package, on 32-bit Windows (a 32-bit prefix):
#   machine-install QMFETCH      per machine: the registry as regsvr32 leaves
#                                it, each file's version in the File table,
#                                and real clients fetch a sample file
#   machine-repair               a repair puts back a deleted key and file
#   machine-uninstall QMFETCH    nothing of ours left; the scheme is unknown
#   upgrade                      a newer version over an older one
#   per-user                     HKCU\Software\Classes and nothing in HKLM
# and on 64-bit Windows:
#   x86-refused                  refused, with nothing changed (the x64
#                                package installed before it stays)
# and the same for the x64 package, which installs both DLLs, each registered
# in its own view (QMFETCH: the 32-bit host, QMFETCH64 the 64-bit one):
#   x64-package                  a 64-bit package whose shared keys have one row
#   x64-machine-install QMFETCH QMFETCH64, x64-machine-repair,
#   x64-machine-uninstall QMFETCH QMFETCH64, x64-upgrade, x64-per-user
#   x64-over-x86                 the x64 package over an older x86 one
#   x64-one-programs-folder QMFETCH QMFETCH64  both bitnesses installed where
#                                a per-user install resolves them, both
#                                Program Files folders one: nothing overwritten
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
step=${1:?step} work=${2:?work}
shift 2
wine_run=$source_root/cmake/wine-run.sh
regcheck=(python3 "$here/regcheck.py")
tables=(python3 "$here/package_tables.py")
product=QmSample
# A scenario runs on 64-bit Windows, a copy of the template; the x86
# package's run on 32-bit Windows (on_32_bit_windows), a copy of the 32-bit
# template, whose references are named win32-*.
windows=template refs=
pf32='Program Files (x86)'
cscript32='C:\windows\syswow64\cscript.exe'
on_32_bit_windows() {
    windows=win32-template refs=win32-
    pf32='Program Files'
    cscript32='C:\windows\system32\cscript.exe'
    folder="C:\\$pf32\\Quillmarsh"
}
folder="C:\\$pf32\\Quillmarsh"
folder64='C:\Program Files\Quillmarsh\x64'
# The interface's key (also under the raw name of the 32-bit view), which
# each view gets from its own registration.
interface_keys='^(Wow6432Node\\)?Interface\\'
raw_interface_keys='^Wow6432Node\\Interface\\'
# Our class keys: Wine keeps no per-view ones under HKCU\Software\Classes.
class_keys='^CLSID\\\{(5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835|0C6F5A28-D94E-4B73-A1C2-5E8B37F90D41)\}'

source "$here/step-helpers.sh"

use_prefix() {
    prefix=$work/$1
    export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
}
# A fresh copy of the template, with its own running server and the sample
# product laid out; the server ends when the step does.
fresh_prefix() {
    use_prefix "$1"
    bash "$source_root/installer/copy-prefix.sh" "$work/$windows" "$prefix"
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
    bash "$source_root/tests/e2e/make-sample.sh" "$prefix" "$product"
    local arch
    for arch in x86 x64; do
        [ -f "$work/current/Quillmarsh-$(cat "$work/version")-$arch.msi" ] || continue
        cp "$work/current/Quillmarsh-$(cat "$work/version")-$arch.msi" "$prefix/drive_c/current-$arch.msi"
        cp "$work/older/Quillmarsh-$(cat "$work/older-version")-$arch.msi" "$prefix/drive_c/older-$arch.msi"
    done
}
# An existing prefix of an earlier step.
reuse_prefix() {
    use_prefix "$1"
    [ -d "$prefix" ] || fail "no prefix $prefix: its first step did not run"
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
}

# One view of a classes root (the 32-bit one, as the DLL and its clients see
# it, unless VIEW says 64); a fresh prefix's HKCU has none, which counts as
# empty.
export_classes() {
    local root=$1 name=$2 view=${3:-32} rc=0
    run_limited 120 reg export "$root\\Software\\Classes" "C:\\$name.reg" /reg:$view /y || rc=$?
    if [ "$rc" -ne 0 ]; then
        [ "$root" = HKCU ] && grep -q 'Unable to find the specified registry key' "$log" || { cat "$log" >&2; fail "cannot export $root classes"; }
        : >"$prefix/drive_c/$name.reg"
    fi
    echo "$prefix/drive_c/$name.reg"
}

msiexec() { must msiexec "$@" /qn; }

installed_dll() { echo "$prefix/drive_c/$pf32/Quillmarsh/Quillmarsh.dll"; }
installed_dll64() { echo "$prefix/drive_c/Program Files/Quillmarsh/x64/Quillmarsh.dll"; }

# The sample's page through qmfetch and through msxml's XMLHTTP under cscript.
# With "qmfetch-only", through qmfetch alone (a 64-bit host).
fetch_sample() {
    local qmfetch=$1 only=${2:-} page="$prefix/drive_c/$pf32/$product/index.html"
    rm -f "$prefix/drive_c/fetched.html"
    must "$qmfetch" --timeout 20 -o 'C:\fetched.html' "quillmarsh://$product/index.html"
    cmp -s "$page" "$prefix/drive_c/fetched.html" || fail "qmfetch got other bytes than $page"
    if [ "$only" = qmfetch-only ]; then note "$qmfetch got $product/index.html"; return; fi
    cp "$source_root/tests/e2e/xmlclient.js" "$prefix/drive_c/xmlclient.js"
    must "$cscript32" //nologo 'C:\xmlclient.js' xmlhttp Msxml2.XMLHTTP.6.0 sync \
        "quillmarsh://$product/index.html" 'C:\fetched-hex.xml' 20000
    grep -q "^RESULT ok status=[0-9]* bytes=$(stat -c %s "$page")" "$log" || { cat "$log" >&2; fail "cscript: no whole fetch"; }
    local hex
    hex=$(sed -n 's|.*<body[^>]*>\([0-9a-fA-F]*\)</body>.*|\1|p' "$prefix/drive_c/fetched-hex.xml")
    [ "$hex" = "$(xxd -p "$page" | tr -d '\n')" ] || fail "cscript got other bytes than $page"
    note "qmfetch and msxml under cscript got $product/index.html"
}

# A request fails as one for a scheme that was never registered: the same
# result from qmfetch and from msxml.
# With "qmfetch-only", through qmfetch alone.
fails_as_unknown() {
    local qmfetch=$1 only=${2:-} url="quillmarsh://$product/index.html" never="qmnever://$product/index.html"
    local rc=0 rc_never=0 result result_never
    run_limited 60 "$qmfetch" --timeout 20 "$url" || rc=$?
    result=$(grep '^result:' "$log" || true)
    run_limited 60 "$qmfetch" --timeout 20 "$never" || rc_never=$?
    result_never=$(grep '^result:' "$log" || true)
    [ "$rc" -ne 0 ] && [ -n "$result" ] || fail "qmfetch still fetched $url ($result)"
    [ "$rc" = "$rc_never" ] && [ "$result" = "$result_never" ] \
        || fail "qmfetch: $url gave $rc '$result', a scheme never registered $rc_never '$result_never'"
    if [ "$only" = qmfetch-only ]; then note "$qmfetch: $url fails as $never does: $result"; return; fi
    cp "$source_root/tests/e2e/xmlclient.js" "$prefix/drive_c/xmlclient.js"
    must "$cscript32" //nologo 'C:\xmlclient.js' xmlhttp Msxml2.XMLHTTP.6.0 sync "$url" 'C:\x.xml' 20000
    result=$(grep '^RESULT' "$log" || true)
    must "$cscript32" //nologo 'C:\xmlclient.js' xmlhttp Msxml2.XMLHTTP.6.0 sync "$never" 'C:\x.xml' 20000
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

# The version the uninstall records name (either view: a package's own).
installed_versions() {
    local view
    for view in 32 64; do
        run_limited 60 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:$view || true
        sed -n 's/^ *DisplayVersion *REG_SZ *//p' "$log"
    done | sort -u
}

# Both views of HKLM's classes as the two regsvr32 leave them, the 32-bit
# view's interface key (in the 64-bit export under its raw name) as the
# 32-bit registration alone wrote it.
views_as_registered() {
    local name=$1 what=$2 exported
    exported=$(export_classes HKLM "$name" 32)
    "${regcheck[@]}" --view-keys "$work/regsvr32-classes.reg" "$interface_keys" \
        same "$work/regsvr32-both-classes32.reg" "$exported" \
        || fail "the 32-bit view of HKLM classes $what differs from what regsvr32 writes"
    exported=$(export_classes HKLM "$name-64" 64)
    "${regcheck[@]}" --view-keys "$work/regsvr32-classes.reg" "$raw_interface_keys" \
        same "$work/regsvr32-both-classes64.reg" "$exported" \
        || fail "the 64-bit view of HKLM classes $what differs from what regsvr32 writes"
    note "both views of HKLM\\Software\\Classes $what as regsvr32 writes them"
}
# No key of either registration left in either view, no folder of ours.
nothing_left() {
    local what=$1 exported
    exported=$(export_classes HKLM removed 32)
    "${regcheck[@]}" absent "$work/template-classes.reg" "$work/regsvr32-both-classes32.reg" "$exported" \
        || fail "keys of ours left in the 32-bit view $what"
    exported=$(export_classes HKLM removed-64 64)
    "${regcheck[@]}" absent "$work/template-classes64.reg" "$work/regsvr32-both-classes64.reg" "$exported" \
        || fail "keys of ours left in the 64-bit view $what"
    [ ! -e "$prefix/drive_c/Program Files (x86)/Quillmarsh" ] || fail "the 32-bit folder is still there $what"
    [ ! -e "$prefix/drive_c/Program Files/Quillmarsh" ] || fail "the 64-bit folder is still there $what"
    [ "$(installed_products)" = 0 ] || fail "the product is still recorded as installed $what"
}
# Each bitness's DLL and programs in its own folder, as shipped, and no other.
both_installed() {
    local arch dir
    for arch in x86 x64; do
        case $arch in x86) dir=$(dirname "$(installed_dll)") ;;
                      x64) dir=$(dirname "$(installed_dll64)") ;; esac
        for f in Quillmarsh.dll qmfetch.exe qmlist.exe; do
            cmp -s "$dir/$f" "$work/current/$arch/$f" || fail "$dir/$f is not the shipped $arch $f"
        done
    done
    [ "$(find "$prefix/drive_c" -iname Quillmarsh.dll | wc -l)" = 2 ] || fail "not exactly two Quillmarsh.dll"
}

# Every file the package MSI installed per machine against the File table:
# its version as Windows' version functions read it from the installed file.
versions_as_tabled() {
    local msi=$1 paths
    mapfile -t paths < <("${tables[@]}" paths "$msi" | cut -f2)
    cp "$here/file-versions.js" "$prefix/drive_c/file-versions.js"
    must "$cscript32" //nologo 'C:\file-versions.js' 'C:\versions.txt' "${paths[@]}"
    grep -qx DONE "$log" || { cat "$log" >&2; fail "cscript: the versions were not all read"; }
    "${tables[@]}" versions "$msi" "$prefix/drive_c/versions.txt" "$prefix/drive_c" \
        "${QM_WINDRES:-i686-w64-mingw32-windres}" "${QM_WINDRES64:-x86_64-w64-mingw32-windres}" >"$log" 2>&1 \
        || { cat "$log" >&2; fail "the File table of $(basename "$msi") does not hold the installed files' versions"; }
    note "each installed file's version and language as the File table holds them, no hash for a versioned file"
}

case $step in
build)
    version=${1:?version} template=${2:?template} dll=${3:?dll} qmfetch=${4:?qmfetch} qmlist=${5:?qmlist}
    dll64=${6:-} qmfetch64=${7:-} qmlist64=${8:-}
    rm -rf "$work"
    mkdir -p "$work"
    echo "$version" >"$work/version"
    # The older version differs in its last field that is not zero: the case
    # Windows Installer's three-field comparison makes hardest.
    older=$(python3 -c 'import sys; v = [int(x) for x in sys.argv[1].split(".")]
i = max(i for i, x in enumerate(v) if x > 0); v[i] -= 1; print(".".join(map(str, v)))' "$version")
    echo "$older" >"$work/older-version"
    built=("$dll" "$qmfetch" "$qmlist")
    [ -z "$dll64" ] || built+=("$dll64" "${qmfetch64:?the 64-bit qmfetch}" "${qmlist64:?the 64-bit qmlist}")
    # The scenarios' packages are unsigned whatever the environment says (the
    # signing tests sign their own).
    unset QM_SIGN_PFX QM_SIGN_PASSWORD_FILE QM_SIGN_TIMESTAMP_URL
    # Side by side, each with a log of its own: most of a Wine step's time
    # is its prefix's start. First the packages and the scenarios' templates:
    # a copy of TEMPLATE, and a 32-bit prefix, booted here once a run;
    # cscript registers its own type library when it first runs, so it runs
    # once in each, before any comparison starts.
    pids=()
    bash "$source_root/installer/make-msi.sh" "$version" "$template" "$work/current" "${built[@]}" & pids+=($!)
    (
        log=$work/build-template.log
        use_prefix template
        bash "$source_root/installer/copy-prefix.sh" "$template" "$prefix"
        echo 'WScript.Echo("ready");' >"$prefix/drive_c/ready.js"
        must "$cscript32" //nologo 'C:\ready.js'
        wineserver -w
    ) & pids+=($!)
    (
        on_32_bit_windows
        log=$work/build-$windows.log
        use_prefix "$windows"
        export WINEARCH=win32
        must cmd /c exit
        echo 'WScript.Echo("ready");' >"$prefix/drive_c/ready.js"
        must "$cscript32" //nologo 'C:\ready.js'
        wineserver -w
    ) & pids+=($!)
    for pid in "${pids[@]}"; do wait "$pid" || fail "cannot make the packages or the templates"; done
    # Then the older packages and the references: the stripped DLLs where
    # the packages put them, registered by regsvr32, and the template's
    # classes before; the x86 DLL alone on either Windows.
    reference_x86() {
        log=$work/build-${refs}reference.log
        use_prefix "${refs}reference"
        bash "$source_root/installer/copy-prefix.sh" "$work/$windows" "$prefix"
        wineserver -p </dev/null >/dev/null 2>&1
        trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
        exported=$(export_classes HKLM before)
        cp "$exported" "$work/${refs}template-classes.reg"
        mkdir -p "$(dirname "$(installed_dll)")"
        cp "$work/current/x86/Quillmarsh.dll" "$(installed_dll)"
        must regsvr32 /s "$folder\\Quillmarsh.dll"
        exported=$(export_classes HKLM after)
        cp "$exported" "$work/${refs}regsvr32-classes.reg"
        wineserver -k; trap - EXIT
        rm -rf "$prefix"
    }
    pids=()
    bash "$source_root/installer/make-msi.sh" --rows "$work/current" "$older" "$template" "$work/older" "${built[@]}" & pids+=($!)
    (reference_x86) & pids+=($!)
    (on_32_bit_windows; reference_x86) & pids+=($!)
    if [ -n "$dll64" ]; then (
        # Both DLLs, the 32-bit one first: of the values both views share the
        # package writes the 32-bit registration's, and a type library's
        # registration keeps the HELPDIR it finds.
        log=$work/build-reference64.log
        use_prefix reference64
        bash "$source_root/installer/copy-prefix.sh" "$work/template" "$prefix"
        wineserver -p </dev/null >/dev/null 2>&1
        trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
        exported=$(export_classes HKLM before 64)
        cp "$exported" "$work/template-classes64.reg"
        mkdir -p "$(dirname "$(installed_dll)")" "$(dirname "$(installed_dll64)")"
        cp "$work/current/x64/Quillmarsh.dll" "$(installed_dll64)"
        cp "$work/current/x86/Quillmarsh.dll" "$(installed_dll)"
        must regsvr32 /s "$folder\\Quillmarsh.dll"
        must 'C:\windows\system32\regsvr32.exe' /s "$folder64\\Quillmarsh.dll"
        for view in 32 64; do
            exported=$(export_classes HKLM both$view $view)
            cp "$exported" "$work/regsvr32-both-classes$view.reg"
        done
        wineserver -k; trap - EXIT
        rm -rf "$prefix"
    ) & pids+=($!); fi
    for pid in "${pids[@]}"; do wait "$pid" || fail "cannot make the older packages or the references"; done
    note "packages $version and $older, and the reference registrations, in $work"
    ;;
debuglink)
    # gdb, given the stripped DLL, finds a function's source file in the file
    # the debug link names (it checks the CRC too); without that file, not.
    # The 32-bit export's name carries its stdcall decoration, the 64-bit one none.
    for arch in x86 x64; do
        dir=$work/current/$arch
        [ -d "$dir" ] || continue
        case $arch in x86) objdump=${QM_OBJDUMP:-i686-w64-mingw32-objdump} name='^DllRegisterServer@' ;;
                      x64) objdump=${QM_OBJDUMP64:-x86_64-w64-mingw32-objdump} name='^DllRegisterServer' ;; esac
        "$objdump" -h "$dir/Quillmarsh.dll" >"$log"
        ! grep -q ' \.debug_' "$log" || fail "the stripped $arch DLL still has debug sections"
        gdb_line() { gdb -batch -nx -ex "info functions $name" "$1" 2>&1 | sed -n 's/^File \(.*\):$/\1/p'; }
        found=$(gdb_line "$dir/Quillmarsh.dll")
        [[ "$found" == */server/*.cpp ]] || fail "gdb found no source file for the $arch DllRegisterServer through the debug link"
        mkdir -p "$work/alone-$arch"
        cp "$dir/Quillmarsh.dll" "$work/alone-$arch/"
        [ -z "$(gdb_line "$work/alone-$arch/Quillmarsh.dll")" ] || fail "the stripped $arch DLL carries its own line information"
        note "gdb: the $arch DllRegisterServer at $found, through Quillmarsh.dll.debug"
    done
    ;;
machine-install)
    qmfetch=${1:?qmfetch}
    on_32_bit_windows
    fresh_prefix machine
    msiexec /i 'C:\current-x86.msi'
    [ -f "$(installed_dll)" ] || fail "no $(installed_dll)"
    versions_as_tabled "$prefix/drive_c/current-x86.msi"
    cmp -s "$(installed_dll)" "$work/current/x86/Quillmarsh.dll" || fail "the installed DLL is not the stripped one"
    for f in qmfetch.exe qmlist.exe; do
        cmp -s "$(dirname "$(installed_dll)")/$f" "$work/current/x86/$f" || fail "the installed $f is not the shipped one"
    done
    exported=$(export_classes HKLM installed)
    "${regcheck[@]}" same "$work/${refs}regsvr32-classes.reg" "$exported" \
        || fail "HKLM classes after the install differ from what regsvr32 writes"
    note "every key and value in HKLM\\Software\\Classes as regsvr32 writes them"
    fetch_sample "$qmfetch"
    ;;
machine-repair)
    on_32_bit_windows
    reuse_prefix machine
    must reg delete 'HKLM\Software\Classes\PROTOCOLS\Handler\quillmarsh' /f /reg:32
    rm -f "$(installed_dll)"
    # What /fa asks for; Wine 8's msiexec /f cannot repair (see the README).
    msiexec /i 'C:\current-x86.msi' REINSTALL=ALL REINSTALLMODE=a
    [ -f "$(installed_dll)" ] || fail "the repair did not put the DLL back"
    exported=$(export_classes HKLM repaired)
    "${regcheck[@]}" same "$work/${refs}regsvr32-classes.reg" "$exported" \
        || fail "HKLM classes after the repair differ from what regsvr32 writes"
    note "the scheme key and the DLL are back"
    ;;
machine-uninstall)
    qmfetch=${1:?qmfetch}
    on_32_bit_windows
    reuse_prefix machine
    msiexec /x 'C:\current-x86.msi'
    [ ! -e "$(dirname "$(installed_dll)")" ] || fail "the folder is still there"
    exported=$(export_classes HKLM removed)
    "${regcheck[@]}" absent "$work/${refs}template-classes.reg" "$work/${refs}regsvr32-classes.reg" "$exported" \
        || fail "keys of ours left after the uninstall"
    [ "$(installed_products)" = 0 ] || fail "the product is still recorded as installed"
    note "no key, file or folder of ours left"
    fails_as_unknown "$qmfetch"
    ;;
upgrade)
    on_32_bit_windows
    fresh_prefix upgrade
    msiexec /i 'C:\older-x86.msi'
    [ "$(installed_products)" = 1 ] || fail "the older version is not installed"
    msiexec /i 'C:\current-x86.msi'
    [ "$(installed_products)" = 1 ] || fail "$(installed_products) products installed after the upgrade"
    must reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:32
    grep -q "DisplayVersion    REG_SZ    $(cat "$work/version")\$" "$log" || fail "the version installed is not the newer one"
    [ "$(find "$prefix/drive_c" -iname Quillmarsh.dll | wc -l)" = 1 ] || fail "more than one Quillmarsh.dll"
    exported=$(export_classes HKLM upgraded)
    "${regcheck[@]}" same "$work/${refs}regsvr32-classes.reg" "$exported" \
        || fail "HKLM classes after the upgrade differ from what regsvr32 writes"
    note "$(cat "$work/older-version") replaced by $(cat "$work/version"): one DLL, one registration"
    msiexec /x 'C:\current-x86.msi'
    exported=$(export_classes HKLM removed)
    "${regcheck[@]}" absent "$work/${refs}template-classes.reg" "$work/${refs}regsvr32-classes.reg" "$exported" \
        || fail "keys of ours left after uninstalling the upgrade"
    [ ! -e "$(dirname "$(installed_dll)")" ] || fail "the folder is still there"
    ;;
per-user)
    on_32_bit_windows
    fresh_prefix user
    machine_before=$(export_classes HKLM machine-before)
    user_before=$(export_classes HKCU user-before)
    # Windows: ALLUSERS=2 MSIINSTALLPERUSER=1. Wine 8 ignores the second and
    # installs per user with ALLUSERS="".
    msiexec /i 'C:\current-x86.msi' 'ALLUSERS=""' MSIINSTALLPERUSER=1
    exported=$(export_classes HKCU user-installed)
    "${regcheck[@]}" added "$user_before" "$exported" \
        "$work/${refs}template-classes.reg" "$work/${refs}regsvr32-classes.reg" \
        || fail "HKCU classes after a per-user install are not what regsvr32 writes per machine"
    exported=$(export_classes HKLM machine-installed)
    "${regcheck[@]}" same "$machine_before" "$exported" \
        || fail "a per-user install wrote HKLM classes"
    must reg export 'HKLM\Software\Classes' 'C:\machine64.reg' /reg:64 /y
    "${regcheck[@]}" absent "$work/${refs}template-classes.reg" "$work/${refs}regsvr32-classes.reg" "$prefix/drive_c/machine64.reg" \
        || fail "a per-user install wrote keys of ours into the 64-bit view of HKLM"
    note "the keys are under HKCU\\Software\\Classes and none in HKLM"
    msiexec /x 'C:\current-x86.msi' 'ALLUSERS=""'
    exported=$(export_classes HKCU user-removed)
    "${regcheck[@]}" same "$user_before" "$exported" \
        || fail "keys of ours left in HKCU after the per-user uninstall"
    [ ! -e "$(dirname "$(installed_dll)")" ] || fail "the folder is still there"
    note "the per-user uninstall leaves HKCU as it was"
    ;;
x64-package)
    # Without Wine: what Windows Installer reads of the packages.
    x86_msi=$work/current/Quillmarsh-$(cat "$work/version")-x86.msi
    x64_msi=$work/current/Quillmarsh-$(cat "$work/version")-x64.msi
    # Windows Installer refuses a package of this platform on 32-bit Windows.
    msiinfo suminfo "$x64_msi" | grep -qx 'Template: x64;1033' || fail "the x64 package is not a 64-bit one"
    msiinfo suminfo "$x86_msi" | grep -qx 'Template: Intel;1033' || fail "the x86 package is not a 32-bit one"
    for t in Component Directory Registry; do
        msiinfo export "$x86_msi" $t >"$work/x86-$t.idt"
        msiinfo export "$x64_msi" $t >"$work/x64-$t.idt"
    done
    python3 - "$work" <<'PY' || fail "the x64 package's components or rows are not as they must be"
import sys
work = sys.argv[1]
def table(name):
    lines = open(f"{work}/{name}.idt", encoding="utf-8").read().splitlines()[3:]
    return [line.split("\t") for line in lines if line]
problems = []
# Each bitness in the folder the fragment tells a suite to define for it, or
# in the 64-bit one's parent (where those folders go, the layout step checks).
components = {c[0]: (c[2], int(c[3])) for c in table("x64-Component")}
for name, (folder, attributes) in sorted(components.items()):
    wanted = {"QUILLMARSHFOLDER": 0, "QUILLMARSHFOLDER64": 256, "QUILLMARSHROOT64": 256}.get(folder)
    if wanted is None or attributes & 256 != wanted:
        problems.append(f"component {name} in {folder} with attributes {attributes}")
is64 = {name for name, (_, attributes) in components.items() if attributes & 256}
if not is64 or is64 == set(components):
    problems.append("not one component of each bitness")
def rows(name):
    return [(r[1], r[2].lower(), r[3].lower(), r[4], r[5]) for r in table(name)]
x64_rows = rows("x64-Registry")
per_view = ("software\\classes\\clsid\\", "software\\classes\\interface\\")
by32 = {(root, key, name) for root, key, name, _, comp in x64_rows if comp not in is64}
for root, key, name, value, comp in x64_rows:
    if comp in is64 and not key.startswith(per_view) and (root, key, name) in by32:
        problems.append(f"a shared key written by both components: {key} {name!r}")
if sorted(r for r in x64_rows if r[4] not in is64) != sorted(rows("x86-Registry")):
    problems.append("the x64 package's 32-bit rows are not the x86 package's")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
    note "a 64-bit package; each shared key has one row, the 32-bit rows are the x86 package's"
    ;;
x64-machine-install)
    qmfetch=${1:?qmfetch} qmfetch64=${2:?qmfetch64}
    fresh_prefix machine64
    msiexec /i 'C:\current-x64.msi'
    both_installed
    versions_as_tabled "$prefix/drive_c/current-x64.msi"
    views_as_registered installed "after the install"
    fetch_sample "$qmfetch"
    fetch_sample "$qmfetch64" qmfetch-only
    ;;
x64-machine-repair)
    reuse_prefix machine64
    must reg delete 'HKLM\Software\Classes\PROTOCOLS\Handler\quillmarsh' /f /reg:64
    must reg delete 'HKLM\Software\Classes\CLSID\{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}\InprocServer32' /f /reg:64
    rm -f "$(installed_dll64)"
    msiexec /i 'C:\current-x64.msi' REINSTALL=ALL REINSTALLMODE=a
    both_installed
    views_as_registered repaired "after the repair"
    ;;
x64-machine-uninstall)
    qmfetch=${1:?qmfetch} qmfetch64=${2:?qmfetch64}
    reuse_prefix machine64
    msiexec /x 'C:\current-x64.msi'
    nothing_left "after the uninstall"
    note "no key, file or folder of ours left in either view"
    fails_as_unknown "$qmfetch"
    fails_as_unknown "$qmfetch64" qmfetch-only
    ;;
x64-upgrade|x64-over-x86)
    # The x86 and x64 packages share their UpgradeCode: either replaces an
    # older one of the other.
    case $step in x64-upgrade) from=x64 ;; x64-over-x86) from=x86 ;; esac
    fresh_prefix "upgrade-from-$from"
    # The x86 packages released before it refused 64-bit Windows installed
    # there: one of those, an older one without that condition.
    if [ "$from" = x86 ]; then
        msibuild "$prefix/drive_c/older-x86.msi" -q "DELETE FROM \`LaunchCondition\` WHERE \`Condition\` = 'NOT VersionNT64'"
        ! msiinfo export "$prefix/drive_c/older-x86.msi" LaunchCondition | grep -q VersionNT64 || fail "the older x86 package still refuses 64-bit Windows"
    fi
    msiexec /i "C:\\older-$from.msi"
    [ "$(installed_products)" = 1 ] || fail "the older $from package is not installed"
    msiexec /i 'C:\current-x64.msi'
    [ "$(installed_products)" = 1 ] || fail "$(installed_products) products installed after the upgrade"
    [ "$(installed_versions)" = "$(cat "$work/version")" ] || fail "installed versions after the upgrade: $(installed_versions | tr '\n' ' ')"
    both_installed
    views_as_registered upgraded "after the upgrade from $from"
    note "$(cat "$work/older-version") $from replaced by $(cat "$work/version") x64: one registration per view"
    msiexec /x 'C:\current-x64.msi'
    nothing_left "after uninstalling the upgrade"
    ;;
x64-per-user)
    fresh_prefix user64
    for view in 32 64; do
        export_classes HKLM machine-before-$view $view >/dev/null
        export_classes HKCU user-before-$view $view >/dev/null
    done
    c=$prefix/drive_c
    msiexec /i 'C:\current-x64.msi' 'ALLUSERS=""' MSIINSTALLPERUSER=1
    exported=$(export_classes HKCU user-installed-32 32)
    # Windows keeps the user's class keys per view too; Wine 8 has one key for
    # both, which the 64-bit rows write last.
    "${regcheck[@]}" --view-keys "$work/regsvr32-classes.reg" "$interface_keys" \
        --view-keys "$work/regsvr32-both-classes64.reg" "$class_keys" \
        added "$c/user-before-32.reg" "$exported" "$work/template-classes.reg" "$work/regsvr32-both-classes32.reg" \
        || fail "the 32-bit view of HKCU classes after a per-user install is not what regsvr32 writes per machine"
    exported=$(export_classes HKCU user-installed-64 64)
    "${regcheck[@]}" added "$c/user-before-64.reg" "$exported" "$work/template-classes64.reg" "$work/regsvr32-both-classes64.reg" \
        || fail "the 64-bit view of HKCU classes after a per-user install is not what regsvr32 writes per machine"
    for view in 32 64; do
        exported=$(export_classes HKLM machine-installed-$view $view)
        "${regcheck[@]}" same "$c/machine-before-$view.reg" "$exported" || fail "a per-user install wrote the $view-bit view of HKLM classes"
    done
    note "the keys are in both views of HKCU\\Software\\Classes and none in HKLM"
    msiexec /x 'C:\current-x64.msi' 'ALLUSERS=""'
    for view in 32 64; do
        exported=$(export_classes HKCU user-removed-$view $view)
        "${regcheck[@]}" same "$c/user-before-$view.reg" "$exported" \
            || fail "keys of ours left in the $view-bit view of HKCU after the per-user uninstall"
    done
    [ ! -e "$c/Program Files (x86)/Quillmarsh" ] && [ ! -e "$c/Program Files/Quillmarsh" ] || fail "a folder is still there"
    note "the per-user uninstall leaves both views of HKCU as they were"
    ;;
layout)
    # Without Wine: where the Directory, Component and File tables put each
    # file in either context.
    "${tables[@]}" layout "$work"/current/*.msi >"$log" 2>&1 || { cat "$log" >&2; fail "a package puts its files elsewhere than it must"; }
    note "the bitnesses never share a folder, per machine or per user: $(grep -c ' per user: ' "$log") files checked per user"
    ;;
unversioned)
    # Without Wine (the rows of the packages): Windows Installer would repair
    # and update a module without a version as a data file.
    unset QM_SIGN_PFX QM_SIGN_PASSWORD_FILE QM_SIGN_TIMESTAMP_URL
    rm -rf "$work/unversioned"
    mkdir -p "$work/unversioned"
    "${QM_OBJCOPY:-i686-w64-mingw32-objcopy}" --remove-section .rsrc "$work/current/x86/qmlist.exe" "$work/unversioned/qmlist.exe"
    rc=0
    bash "$source_root/installer/make-msi.sh" --rows "$work/current" "$(cat "$work/version")" "$work/template" \
        "$work/unversioned/out" "$work/current/x86/Quillmarsh.dll" "$work/current/x86/qmfetch.exe" \
        "$work/unversioned/qmlist.exe" >"$log" 2>&1 || rc=$?
    [ "$rc" -ne 0 ] || fail "a package was made with a qmlist.exe that has no version resource"
    grep -q '^make-msi: x86/qmlist\.exe has no version resource' "$log" || { cat "$log" >&2; fail "make-msi failed, but not for the module without a version"; }
    [ ! -e "$work/unversioned/out" ] || fail "the refused package left $work/unversioned/out"
    note "a qmlist.exe without resources stops the package: $(grep '^make-msi: x86/qmlist' "$log" | head -n 1)"
    ;;
x86-refused)
    # The x86 package on 64-bit Windows: its launch condition refuses it
    # before anything is removed or written. The case that matters: the x64
    # package, installed first (it shares the UpgradeCode), stays.
    fresh_prefix x86-refused
    version=$(cat "$work/version")
    msiinfo export "$prefix/drive_c/current-x86.msi" LaunchCondition | tr -d '\r' >"$log"
    grep -q "^NOT VersionNT64"$'\t'".*Quillmarsh-$version-x64\.msi" "$log" \
        || { cat "$log" >&2; fail "no launch condition NOT VersionNT64 whose message names Quillmarsh-$version-x64.msi"; }
    with_x64=0
    if [ -f "$prefix/drive_c/current-x64.msi" ]; then
        with_x64=1
        msiexec /i 'C:\current-x64.msi'
    fi
    for view in 32 64; do export_classes HKLM before-$view $view >/dev/null; done
    rc=0
    WINEDEBUG=+msi run_limited 120 msiexec /i 'C:\current-x86.msi' /qn || rc=$?
    # 1603, as the shell sees an exit code (the low byte).
    [ "$rc" = $((1603 % 256)) ] || fail "msiexec /i of the x86 package: exit code $rc, not 1603 (as $((1603 % 256)))"
    grep -q 'MSI_EvaluateConditionW 0 <- L"NOT VersionNT64"' "$log" || fail "the install failed, but not by its launch condition"
    for view in 32 64; do
        exported=$(export_classes HKLM after-$view $view)
        "${regcheck[@]}" same "$prefix/drive_c/before-$view.reg" "$exported" || fail "the refused install changed the $view-bit view of HKLM classes"
    done
    [ "$(installed_products)" = "$with_x64" ] || fail "$(installed_products) products recorded after the refused install"
    if [ "$with_x64" = 1 ]; then
        [ "$(installed_versions)" = "$version" ] || fail "installed versions after the refused install: $(installed_versions | tr '\n' ' ')"
        both_installed
        views_as_registered kept "after the refused x86 install"
        note "refused by NOT VersionNT64 (exit code 1603): the x64 package stays, both DLLs registered"
    else
        [ ! -e "$(dirname "$(installed_dll)")" ] || fail "the refused install made $(dirname "$(installed_dll)")"
        note "refused by NOT VersionNT64 (exit code 1603): nothing installed"
    fi
    ;;
x64-one-programs-folder)
    qmfetch=${1:?qmfetch} qmfetch64=${2:?qmfetch64}
    # Installed per user, ProgramFiles64Folder is ProgramFilesFolder (the
    # user's Programs). Wine keeps them apart even then, so a copy of the
    # package hangs the folders of the one under the other and installs per
    # machine, where both hosts fetch through the classes.
    fresh_prefix one-programs-folder
    cp "$prefix/drive_c/current-x64.msi" "$prefix/drive_c/one-folder-x64.msi"
    msibuild "$prefix/drive_c/one-folder-x64.msi" -q \
        "UPDATE \`Directory\` SET \`Directory_Parent\` = 'ProgramFilesFolder' WHERE \`Directory_Parent\` = 'ProgramFiles64Folder'"
    msiexec /i 'C:\one-folder-x64.msi'
    dir="$(dirname "$(installed_dll)")"
    for f in Quillmarsh.dll qmfetch.exe qmlist.exe; do
        cmp -s "$dir/$f" "$work/current/x86/$f" || fail "$dir/$f is not the shipped x86 $f"
        cmp -s "$dir/x64/$f" "$work/current/x64/$f" || fail "$dir/x64/$f is not the shipped x64 $f"
    done
    [ ! -e "$prefix/drive_c/Program Files/Quillmarsh" ] || fail "a file went to the 64-bit Program Files"
    note "both bitnesses under $pf32/Quillmarsh, each as shipped"
    fetch_sample "$qmfetch"
    fetch_sample "$qmfetch64" qmfetch-only
    msiexec /x 'C:\one-folder-x64.msi'
    nothing_left "after the uninstall"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
