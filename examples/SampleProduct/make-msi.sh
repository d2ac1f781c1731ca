#!/usr/bin/env bash
# Builds the sample product's package, QmExample-VERSION.msi, from
# QmExample.wxs with wixl, then adds the custom actions that put the product
# on Quillmarsh's list of installed products and take it off again.
# Usage: make-msi.sh VERSION OUTPUT_DIR [PRODUCT]
#   PRODUCT: another product of the same pages (its own folder, name on the
#   list, upgrade code and component GUIDs, made from the name); the tests
#   install two at once.
#
# The custom actions are of type 34 (an executable named by its full path,
# started in a folder of the Directory table): Quillmarsh's qmlist.exe in
# [ProgramFilesFolder]Quillmarsh, the one known place both of its packages
# put it. They are deferred and not impersonated (in the script, as the
# system, which may write under Common Files) and each has a rollback action
# that undoes it. wixl 0.101 writes custom actions only from an installed
# file, a binary or a property, and no AppSearch that finds a file; so the
# rows are added here with msibuild.
#
#   QmListAddRollback   rollback  remove   install, repair
#   QmListAdd           deferred  add      install, repair (adding twice changes nothing)
#   QmListRemoveRollback rollback add      removal
#   QmListRemove        deferred  remove   removal, but not the removal of an
#                                          older version by a major upgrade
#
# Adding must succeed (no Quillmarsh, no install); a failed removal does not
# stop the product's removal (Quillmarsh may have gone first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=${1:?usage: make-msi.sh VERSION OUTPUT_DIR} out=${2:?usage: make-msi.sh VERSION OUTPUT_DIR}
product=${3:-QmExample}
msi=$out/$product-$version.msi
if [ "$product" = QmExample ]; then
    ids=("{6B0E3C52-8D4A-4F1E-9C27-51A9D3E0B7F4}" "{3F8A1D64-27C9-4B50-8E13-C6D2A94F0B71}" "{A51C7E09-6D3B-4A8F-B2E4-0F9D18C63A25}")
else
    guid() { python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1])).upper())' "$1"; }
    ids=("$(guid "quillmarsh-product:$product")" "$(guid "quillmarsh-product:$product:pages")" "$(guid "quillmarsh-product:$product:images")")
fi
wixl_args=(-D Version="$version" -D Product="$product" -D UpgradeCode="${ids[0]}" -D PagesGuid="${ids[1]}" -D ImagesGuid="${ids[2]}")
mkdir -p "$out"
(cd "$here" && wixl "${wixl_args[@]}" -o "$msi" QmExample.wxs)

# Custom action types: 34 (exe in a folder) + 1024 (in the script) + 2048 (no
# impersonation); rollback adds 256; 64 ignores the exit code.
deferred=$((34 + 1024 + 2048))
rollback=$((deferred + 256 + 64))
remove_deferred=$((deferred + 64))
qmlist='"[QUILLMARSHDIR]qmlist.exe"'
sql=(
    "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('QmListAddRollback', $rollback, 'QUILLMARSHDIR', '$qmlist remove $product')"
    "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('QmListAdd', $deferred, 'QUILLMARSHDIR', '$qmlist add $product')"
    "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('QmListRemoveRollback', $rollback, 'QUILLMARSHDIR', '$qmlist add $product')"
    "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('QmListRemove', $remove_deferred, 'QUILLMARSHDIR', '$qmlist remove $product')"
    # Off the list before the files go, on it once they are there.
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('QmListRemoveRollback', 'REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE', 3400)"
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('QmListRemove', 'REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE', 3401)"
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('QmListAddRollback', 'NOT REMOVE~=\"ALL\"', 4001)"
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('QmListAdd', 'NOT REMOVE~=\"ALL\"', 4002)"
)
for statement in "${sql[@]}"; do msibuild "$msi" -q "$statement"; done
echo "$msi"
