#!/usr/bin/env bash
# Builds the sample product's package, PRODUCT-VERSION.msi, from QmExample.wxs
# with wixl. The package carries QMLIST, the 32-bit qmlist.exe of a
# Quillmarsh release, with which QuillmarshList.wxi puts the product on
# Quillmarsh's list of installed products and takes it off again.
# Usage: make-msi.sh VERSION OUTPUT_DIR QMLIST [PRODUCT]
#   PRODUCT: another product of the same pages (its own folder, name on the
#   list, upgrade code and component GUIDs, made from the name; default
#   QmExample); the tests install several at once.
#
# wixl 0.101 cannot write the fragment's custom actions (see there): they are
# taken out of the preprocessed source, which wixl then builds, and their
# rows are added to its CustomAction table with msibuild.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: make-msi.sh VERSION OUTPUT_DIR QMLIST [PRODUCT]"
version=${1:?$usage} out=${2:?$usage} qmlist=${3:?$usage}
product=${4:-QmExample}
# wixl runs in this folder, where the pages are, and takes no absolute path
# of a file.
mkdir -p "$out"
out=$(cd "$out" && pwd) qmlist=$(realpath --relative-to="$here" "$qmlist")
msi=$out/$product-$version.msi
if [ "$product" = QmExample ]; then
    ids=("{6B0E3C52-8D4A-4F1E-9C27-51A9D3E0B7F4}" "{3F8A1D64-27C9-4B50-8E13-C6D2A94F0B71}" "{A51C7E09-6D3B-4A8F-B2E4-0F9D18C63A25}")
else
    guid() { python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1])).upper())' "$1"; }
    ids=("$(guid "quillmarsh-product:$product")" "$(guid "quillmarsh-product:$product:pages")" "$(guid "quillmarsh-product:$product:images")")
fi
wixl_args=(-D Version="$version" -D Product="$product" -D UpgradeCode="${ids[0]}" -D PagesGuid="${ids[1]}"
           -D ImagesGuid="${ids[2]}" -D QmListName="$product" -D QmListExe="$qmlist")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
wixl -E "${wixl_args[@]}" QmExample.wxs >"$work/source.wxs"
python3 "$here/wixl-exe-actions.py" "$work/source.wxs" "$work/wixl.wxs" "$work/rows.idt"
# wixl exits 0 even when it cannot write the package: no old one may stand in.
rm -f "$msi"
wixl -o "$msi" "$work/wixl.wxs"
msiinfo export "$msi" CustomAction >"$work/CustomAction.idt"
cat "$work/rows.idt" >>"$work/CustomAction.idt"
msibuild "$msi" -i "$work/CustomAction.idt"
echo "$msi"
