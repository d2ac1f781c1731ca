#!/usr/bin/env bash
# Makes the installers from a built 32-bit Quillmarsh.dll, qmfetch.exe and
# qmlist.exe and, when given, the 64-bit ones, into OUT:
#   x86/, x64/                   per bitness:
#     Quillmarsh.dll             stripped, with a debug link to
#     Quillmarsh.dll.debug       its debug information
#     qmfetch.exe, qmlist.exe    stripped
#   QuillmarshRegistration.wxs   the DLLs and their registrations as a WiX fragment
#   QuillmarshRegistration.wixl.sql  the fragment's empty keys, which wixl
#                                drops, as statements for msibuild -q
#   Quillmarsh-VERSION-x86.msi   the installer for 32-bit Windows (32-bit DLL)
#   Quillmarsh-VERSION-x64.msi   the one for 64-bit Windows (both DLLs)
# The registration rows are what each DLL itself writes: it is registered by
# the regsvr32 of its bitness in a throw-away copy of the Wine prefix TEMPLATE,
# and that bitness's view of HKLM\Software\Classes before and after is
# compared. With --rows, the fragment and statements are taken from that
# folder instead (a second package of the same DLLs under another version).
# With QM_SIGN_PFX (see sign.sh), every shipped DLL and program is signed,
# then the MSIs that hold them; without, the release says once that it is
# unsigned. With --dll-size-limit ARCH=BYTES (x86 or x64, once each), that
# bitness's shipped DLL larger than BYTES, as signed, stops the build. OUT
# gets the whole package or, on failure, nothing new.
# Usage: make-msi.sh [--rows ROWS] [--dll-size-limit ARCH=BYTES]... VERSION TEMPLATE OUT
#                    DLL32 QMFETCH32 QMLIST32 [DLL64 QMFETCH64 QMLIST64]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rows=''
declare -A dll_size_limit=()
while [ $# -gt 0 ]; do
    case $1 in
        --rows) rows=${2:?rows}; shift 2 ;;
        --dll-size-limit)
            [[ ${2:-} =~ ^(x86|x64)=[0-9]+$ ]] ||
                { echo "make-msi: --dll-size-limit needs x86=BYTES or x64=BYTES, not '${2:-}'" >&2; exit 2; }
            dll_size_limit[${2%%=*}]=${2#*=}
            shift 2 ;;
        *) break ;;
    esac
done
version=${1:?version} template=${2:?template} out=${3:?out}
dll32=${4:?dll32} qmfetch32=${5:?qmfetch32} qmlist32=${6:?qmlist32} dll64=${7:-} qmfetch64=${8:-} qmlist64=${9:-}
[ -z "$dll64" ] || [ -n "$qmlist64" ] || { echo "make-msi: the 64-bit DLL needs the 64-bit qmfetch and qmlist too" >&2; exit 2; }
sign=$here/sign.sh
wine_run=$here/../cmake/wine-run.sh
objcopy32=${QM_OBJCOPY:-i686-w64-mingw32-objcopy}
objcopy64=${QM_OBJCOPY64:-x86_64-w64-mingw32-objcopy}
windres32=${QM_WINDRES:-i686-w64-mingw32-windres}
windres64=${QM_WINDRES64:-x86_64-w64-mingw32-windres}
bitnesses=(x86)
[ -z "$dll64" ] || bitnesses+=(x64)
tools=("$objcopy32" "$windres32" wixl msibuild msiinfo python3)
[ -z "$dll64" ] || tools+=("$objcopy64" "$windres64")
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "make-msi: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
# A certificate that cannot sign stops the build before anything is made.
bash "$sign" check
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
# Everything is made in STAGE beside OUT and moved into OUT at the end: a
# failure leaves no package half made or half signed.
stage=$(dirname "$out")/.$(basename "$out").making
rm -rf "$stage"
mkdir -p "$stage"
trap 'rm -rf "$stage"' EXIT
work=$stage/.work
mkdir -p "$work"

# The debug information apart, and the DLL without it, linked to its file by
# name and checksum (gdb and winedbg look beside the DLL); the programs
# stripped. The debug link names the .debug file, so signing the DLL after it
# keeps the link.
ship() {
    local arch=$1 objcopy=$2 dll=$3 qmfetch=$4 qmlist=$5 dir=$stage/$1
    mkdir -p "$dir" "$work/$arch"
    "$objcopy" --only-keep-debug "$dll" "$dir/Quillmarsh.dll.debug"
    "$objcopy" --strip-all "$dll" "$work/$arch/Quillmarsh.dll"
    (cd "$dir" && "$objcopy" --add-gnu-debuglink=Quillmarsh.dll.debug "$work/$arch/Quillmarsh.dll" "$dir/Quillmarsh.dll")
    "$objcopy" --strip-all "$qmfetch" "$dir/qmfetch.exe"
    "$objcopy" --strip-all "$qmlist" "$dir/qmlist.exe"
}
ship x86 "$objcopy32" "$dll32" "$qmfetch32" "$qmlist32"
[ -z "$dll64" ] || ship x64 "$objcopy64" "$dll64" "$qmfetch64" "$qmlist64"
# Every module shipped, whatever its name, signed before it is registered or
# packed into an MSI.
mapfile -t modules < <(find "$stage" -path "$work" -prune -o -type f \( -iname '*.dll' -o -iname '*.exe' \) -print | sort)
bash "$sign" files "${modules[@]}"
# The DLL's size limit counts the file as shipped, its signature included.
for arch in "${bitnesses[@]}"; do
    limit=${dll_size_limit[$arch]:-}
    [ -n "$limit" ] || continue
    size=$(stat -c %s "$stage/$arch/Quillmarsh.dll")
    echo "make-msi: $arch/Quillmarsh.dll as shipped: $size bytes (limit $limit)"
    [ "$size" -le "$limit" ] ||
        { echo "make-msi: $arch/Quillmarsh.dll as shipped is $size bytes (its signature counts), over the limit of $limit" >&2; exit 1; }
done

wine_step() {
    local what=$1; shift
    local rc=0 step_log=$work/step-$arch.log
    timeout 120 "$wine_run" "$@" </dev/null >"$step_log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        [ "$rc" -eq 124 ] && echo "make-msi: $what hung (killed after 120 s)" >&2 \
                          || echo "make-msi: $what failed with exit code $rc" >&2
        cat "$step_log" >&2
        exit 1
    fi
}
# Registers the stripped DLL of one bitness as shipped, in a prefix of its
# own, by the regsvr32 of that bitness; the view's classes before and after
# go to $work/ARCH-before.reg and $work/ARCH-after.reg.
register_in_prefix() {
    local arch=$1 view regsvr32
    case $arch in
        x86) view=32 regsvr32=regsvr32 ;;
        x64) view=64 regsvr32='C:\windows\system32\regsvr32.exe' ;;
    esac
    local prefix=$work/prefix-$arch
    bash "$here/copy-prefix.sh" "$template" "$prefix"
    mkdir -p "$prefix/drive_c/qm-rows"
    cp "$stage/$arch/Quillmarsh.dll" "$prefix/drive_c/qm-rows/Quillmarsh.dll"
    export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
    wineserver -p </dev/null >/dev/null 2>&1
    wine_step "exporting the classes before registering ($arch)" reg export 'HKLM\Software\Classes' 'C:\before.reg' /reg:$view /y
    wine_step "regsvr32 ($arch)" "$regsvr32" /s "$module"
    wine_step "exporting the classes after registering ($arch)" reg export 'HKLM\Software\Classes' 'C:\after.reg' /reg:$view /y
    cp "$prefix/drive_c/before.reg" "$work/$arch-before.reg"
    cp "$prefix/drive_c/after.reg" "$work/$arch-after.reg"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
    trap - EXIT
    rm -rf "$prefix"
}

if [ -n "$rows" ]; then
    for f in QuillmarshRegistration.wxs QuillmarshRegistration.wixl.sql; do cp "$rows/$f" "$stage/$f"; done
else
    module='C:\qm-rows\Quillmarsh.dll'
    # Each in a prefix of its own, side by side (most of a step's time is the
    # prefix's start).
    pids=()
    for arch in "${bitnesses[@]}"; do (register_in_prefix "$arch") & pids+=($!); done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    [ "$failed" = 0 ] || exit 1
    row_args=(--before "$work/x86-before.reg" --after "$work/x86-after.reg" --module-path "$module")
    [ -z "$dll64" ] || row_args+=(--before64 "$work/x64-before.reg" --after64 "$work/x64-after.reg" --module-path64 "$module")
    python3 "$here/registry-rows.py" "${row_args[@]}" \
        --output "$stage/QuillmarshRegistration.wxs" --empty-keys-sql "$stage/QuillmarshRegistration.wixl.sql"
fi
if grep -q ' Win64="yes"' "$stage/QuillmarshRegistration.wxs"; then both=1; else both=0; fi
[ -z "$dll64" ] || [ "$both" = 1 ] || { echo "make-msi: the rows have no 64-bit part" >&2; exit 1; }

msi_step() {
    "$@" >"$work/step.log" 2>&1 || { echo "make-msi: $1 failed" >&2; cat "$work/step.log" >&2; exit 1; }
}
# The version and languages of a module under STAGE (a path below x86/ or
# x64/), as its version resource gives them: "VERSION<TAB>LANGUAGES", the
# languages decimal and comma-separated, as the File table holds them.
module_version() {
    local source=$1 windres rc version languages
    case $source in x64/*) windres=$windres64 ;; *) windres=$windres32 ;; esac
    # windres fails on a file without resources, which has no version either.
    rc=$("$windres" -i "$stage/$source" -O rc 2>/dev/null) || rc=
    version=$(sed -n 's/^ FILEVERSION \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1.\2.\3.\4/p' <<<"$rc")
    languages=$(sed -n 's/^ *VALUE "Translation", \(0x[0-9a-fA-F]*\),.*/\1/p' <<<"$rc" | while read -r id; do echo $((id)); done | paste -sd,)
    [ "$(wc -l <<<"$version")" = 1 ] && [ -n "$version" ] && [ -n "$languages" ] ||
        { echo "make-msi: $source has no version resource with a version and a language: Windows Installer would treat it as a data file" >&2; exit 1; }
    printf '%s\t%s\n' "$version" "$languages"
}
# One package: ARCH x86 takes the 32-bit part of the fragment alone (wixl
# reads every fragment of a file), x64 the whole.
make_package() {
    local arch=$1 msi=$work/Quillmarsh-$1.msi fragment=$stage/QuillmarshRegistration.wxs
    local sql=$stage/QuillmarshRegistration.wixl.sql
    if [ "$arch" = x86 ] && [ "$both" = 1 ]; then
        fragment=$work/QuillmarshRegistration-x86.wxs
        python3 "$here/registry-rows.py" --x86-part-of "$stage/QuillmarshRegistration.wxs" --output "$fragment"
        grep -v "'QuillmarshDll64')\$" "$sql" >"$work/x86.sql" || true
        sql=$work/x86.sql
    fi
    local wixl_args=(-D Version="$version" -D Platform="$arch")
    # A 64-bit package: Windows Installer refuses it on 32-bit Windows.
    [ "$arch" = x86 ] || wixl_args+=(-a x64)
    # The sources are named by their folders under OUT.
    (cd "$stage" && msi_step wixl "${wixl_args[@]}" -o "$msi" "$here/Quillmarsh.wxs" "$fragment")
    # What wixl 0.101 leaves out or gets wrong:
    # - empty keys (it knows no RegistryKey Action);
    while IFS= read -r statement; do msi_step msibuild "$msi" -q "$statement"; done <"$sql"
    # - HKMU becomes root 4, which Windows Installer does not know; -1 is the
    #   root that follows the install's scope;
    msi_step msibuild "$msi" -q "UPDATE \`Registry\` SET \`Root\` = -1 WHERE \`Root\` = 4"
    # - every file unversioned, with a hash in MsiFileHash: a repair or an
    #   update would then treat the DLLs and programs as data files. Each
    #   module gets its version and language in the File table, and no hash
    #   (that table is for unversioned files alone);
    local file_id source version_and_languages file_ids
    mapfile -t file_ids < <(msiinfo export "$msi" File | tail -n +4 | cut -f1)
    [ "${#file_ids[@]}" -gt 0 ] || { echo "make-msi: no File rows in the package" >&2; exit 1; }
    for file_id in "${file_ids[@]}"; do
        source=$(sed -n "s|.*<File Id=\"$file_id\" [^>]*Source=\"\\([^\"]*\\)\".*|\\1|p" "$here/Quillmarsh.wxs" "$fragment")
        [ "$(wc -l <<<"$source")" = 1 ] && [ -n "$source" ] || { echo "make-msi: no one source of the file $file_id" >&2; exit 1; }
        case ${source,,} in *.dll|*.exe) ;; *) continue ;; esac
        version_and_languages=$(module_version "$source")
        msi_step msibuild "$msi" -q "UPDATE \`File\` SET \`Version\` = '${version_and_languages%%$'\t'*}', \`Language\` = '${version_and_languages#*$'\t'}' WHERE \`File\` = '$file_id'"
        msi_step msibuild "$msi" -q "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$file_id'"
    done
    # - its MajorUpgrade has no AllowSameVersionUpgrades: the project's version
    #   has four fields and Windows Installer compares three, so the versions a
    #   package replaces include its own (VersionMaxInclusive, 0x200; the
    #   attributes are part of the row's key, so the row is made anew).
    local upgrade_code
    upgrade_code=$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')
    [ -n "$upgrade_code" ] || { echo "make-msi: no UpgradeCode in the package" >&2; exit 1; }
    msi_step msibuild "$msi" -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
    msi_step msibuild "$msi" -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
    # Signed last: the signature covers every table and the cabinet.
    bash "$sign" files "$msi"
    mv "$msi" "$stage/Quillmarsh-$version-$arch.msi"
}
for arch in "${bitnesses[@]}"; do make_package "$arch"; done
rm -rf "$work"
mkdir -p "$out"
for made in "$stage"/*; do
    rm -rf "${out:?}/$(basename "$made")"
    mv "$made" "$out/"
done
rm -rf "$stage"
trap - EXIT
for arch in "${bitnesses[@]}"; do echo "make-msi: $out/Quillmarsh-$version-$arch.msi"; done
bash "$sign" summary
