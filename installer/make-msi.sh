#!/usr/bin/env bash
# Makes the installer from a built Quillmarsh.dll, into OUT:
#   Quillmarsh.dll               stripped, with a debug link to
#   Quillmarsh.dll.debug         its debug information
#   QuillmarshRegistration.wxs   the DLL and its registration as a WiX fragment
#   QuillmarshRegistration.wixl.sql  the fragment's empty keys, which wixl
#                                drops, as statements for msibuild -q
#   Quillmarsh-VERSION.msi       the installer
# The registration rows are what the DLL itself writes: it is registered with
# regsvr32 in a throw-away copy of the Wine prefix TEMPLATE, and the 32-bit
# view of HKLM\Software\Classes before and after is compared. With ROWS, the
# fragment and statements are taken from that folder instead (a second
# package of the same DLL under another version).
# Usage: make-msi.sh DLL VERSION TEMPLATE OUT [ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dll=${1:?dll} version=${2:?version} template=${3:?template} out=${4:?out} rows=${5:-}
wine_run=$here/../cmake/wine-run.sh
objcopy=${QM_OBJCOPY:-i686-w64-mingw32-objcopy}
for tool in "$objcopy" wixl msibuild python3; do
    command -v "$tool" >/dev/null || { echo "make-msi: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$out/.work
rm -rf "$work"
mkdir -p "$work"

# The debug information apart, and the DLL without it, linked to its file by
# name and checksum (gdb and winedbg look beside the DLL).
"$objcopy" --only-keep-debug "$dll" "$out/Quillmarsh.dll.debug"
"$objcopy" --strip-all "$dll" "$work/Quillmarsh.dll"
(cd "$out" && "$objcopy" --add-gnu-debuglink=Quillmarsh.dll.debug "$work/Quillmarsh.dll" "$out/Quillmarsh.dll")

if [ -n "$rows" ]; then
    for f in QuillmarshRegistration.wxs QuillmarshRegistration.wixl.sql; do
        [ "$rows/$f" -ef "$out/$f" ] || cp "$rows/$f" "$out/$f"
    done
else
    # Register the stripped DLL as shipped, in a prefix of its own.
    prefix=$work/prefix
    module='C:\qm-rows\Quillmarsh.dll'
    bash "$here/copy-prefix.sh" "$template" "$prefix"
    mkdir -p "$prefix/drive_c/qm-rows"
    cp "$out/Quillmarsh.dll" "$prefix/drive_c/qm-rows/Quillmarsh.dll"
    export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
    wineserver -p </dev/null >/dev/null 2>&1
    wine_step() {
        local what=$1; shift
        local rc=0
        timeout 120 "$wine_run" "$@" </dev/null >"$work/step.log" 2>&1 || rc=$?
        if [ "$rc" -ne 0 ]; then
            [ "$rc" -eq 124 ] && echo "make-msi: $what hung (killed after 120 s)" >&2 \
                              || echo "make-msi: $what failed with exit code $rc" >&2
            cat "$work/step.log" >&2
            exit 1
        fi
    }
    wine_step "exporting the classes before registering" reg export 'HKLM\Software\Classes' 'C:\before.reg' /reg:32 /y
    wine_step "regsvr32" regsvr32 /s "$module"
    wine_step "exporting the classes after registering" reg export 'HKLM\Software\Classes' 'C:\after.reg' /reg:32 /y
    python3 "$here/registry-rows.py" --before "$prefix/drive_c/before.reg" --after "$prefix/drive_c/after.reg" \
        --module-path "$module" --output "$out/QuillmarshRegistration.wxs" --empty-keys-sql "$out/QuillmarshRegistration.wixl.sql"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
    trap - EXIT
    rm -rf "$prefix"
fi

msi_step() {
    "$@" >"$work/step.log" 2>&1 || { echo "make-msi: $1 failed" >&2; cat "$work/step.log" >&2; exit 1; }
}
(cd "$out" && msi_step wixl -D Version="$version" -o "$work/Quillmarsh.msi" \
    "$here/Quillmarsh.wxs" QuillmarshRegistration.wxs)
# What wixl 0.101 leaves out or gets wrong:
# - empty keys (it knows no RegistryKey Action);
while IFS= read -r sql; do msi_step msibuild "$work/Quillmarsh.msi" -q "$sql"; done <"$out/QuillmarshRegistration.wixl.sql"
# - HKMU becomes root 4, which Windows Installer does not know; -1 is the
#   root that follows the install's scope;
msi_step msibuild "$work/Quillmarsh.msi" -q "UPDATE \`Registry\` SET \`Root\` = -1 WHERE \`Root\` = 4"
# - its MajorUpgrade has no AllowSameVersionUpgrades: the project's version
#   has four fields and Windows Installer compares three, so the versions a
#   package replaces include its own (VersionMaxInclusive, 0x200; the
#   attributes are part of the row's key, so the row is made anew).
upgrade_code=$(msiinfo export "$work/Quillmarsh.msi" Property | awk -F'\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')
[ -n "$upgrade_code" ] || { echo "make-msi: no UpgradeCode in the package" >&2; exit 1; }
msi_step msibuild "$work/Quillmarsh.msi" -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
msi_step msibuild "$work/Quillmarsh.msi" -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
msi=$out/Quillmarsh-$version.msi
mv "$work/Quillmarsh.msi" "$msi"
rm -rf "$work"
echo "make-msi: $msi"
