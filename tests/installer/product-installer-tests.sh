#!/usr/bin/env bash
# A product's own installer puts it on Quillmarsh's list of installed
# products and takes it off again (examples/SampleProduct: its pages and
# QuillmarshList.wxi, whose custom actions run the qmlist the package
# carries), under Wine's own msiexec, each scenario in a fresh copy of the
# installer tests' 32-bit template (the x86 package is for 32-bit Windows)
# with the end-to-end sample laid out (QmSample,
# listed after "Tavrin Notes") and, unless the scenario installs it later,
# Quillmarsh's x86 package installed, each step with a hard time limit.
# Usage: product-installer-tests.sh STEP WORK ...
#   product-build                   the sample's packages: QmExample and the
#                                   same pages as other products, QmOther,
#                                   "Acme Help" and "Acme,Help" (a name
#                                   qmlist refuses), each carrying the
#                                   shipped qmlist; their tables
#   product-install QMFETCH QMLIST  install: served; removal: refused and the
#                                   list as it was, byte for byte; a name
#                                   that cannot be listed: no install
#   product-concurrent QMFETCH QMLIST  two installs at once and two qmlist
#                                   runs at once: every name lands
#   product-first QMFETCH QMLIST    the product before Quillmarsh: listed at
#                                   once, served once Quillmarsh is there
#   product-removed-last QMFETCH QMLIST  Quillmarsh removed before the
#                                   product: the product's removal still
#                                   takes its name off
# WORK is the installer tests' (installer.build made its packages and
# template there). QMLIST reads the list when no Quillmarsh is installed, and
# is copied beside the installed DLL when the package does not carry one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
step=${1:?step} work=${2:?work}
shift 2
wine_run=$source_root/cmake/wine-run.sh
sample=$source_root/examples/SampleProduct
products=$work/products
version=1.0.0
# The qmlist the products carry: Quillmarsh's x86 package's, as shipped.
shipped_qmlist=$work/current/x86/qmlist.exe

source "$here/step-helpers.sh"

pf() { echo "$prefix/drive_c/Program Files"; }
list_file() { echo "$(pf)/Common Files/Tavrin Suite/InstalledProducts.ini"; }

# A fresh prefix with the sample laid out and the packages at C:\.
fresh_prefix() {
    prefix=$work/$1
    export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
    bash "$source_root/installer/copy-prefix.sh" "$work/win32-template" "$prefix"
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
    bash "$source_root/tests/e2e/make-sample.sh" "$prefix" QmSample
    cp "$work/current/Quillmarsh-$(cat "$work/version")-x86.msi" "$prefix/drive_c/quillmarsh.msi"
    for msi in "$products"/*.msi; do cp "$msi" "$prefix/drive_c/"; done
}
# Quillmarsh installed per machine.
install_quillmarsh() {
    local qmlist=$1
    must msiexec /i 'C:\quillmarsh.msi' /qn
    if [ ! -f "$(pf)/Quillmarsh/qmlist.exe" ]; then
        cp "$qmlist" "$(pf)/Quillmarsh/qmlist.exe"
        note "the Quillmarsh package has no qmlist.exe yet: the tree's copied where it would install it"
    fi
}
quillmarsh_prefix() {
    fresh_prefix "$2"
    install_quillmarsh "$1"
}

# The page and the file on disk the same, through qmfetch.
served() {
    local qmfetch=$1 product=$2 path
    for path in index.html about.html app.js style.css img/logo.png; do
        rm -f "$prefix/drive_c/fetched"
        must "$qmfetch" --timeout 20 -o 'C:\fetched' "quillmarsh://$product/$path"
        cmp -s "$sample/pages/$path" "$prefix/drive_c/fetched" \
            || fail "quillmarsh://$product/$path: other bytes than the product's"
    done
    note "quillmarsh://$product/ serves its pages, script, stylesheet and image"
}
refused_as_not_listed() {
    local qmfetch=$1 product=$2 rc=0
    run_limited 60 "$qmfetch" --explain "quillmarsh://$product/index.html" || rc=$?
    [ "$rc" -ne 0 ] && grep -q '^reason: *not-listed' "$log" || { cat "$log" >&2; fail "quillmarsh://$product/ is not refused as not listed"; }
    note "quillmarsh://$product/ is refused: not listed"
}
# The names on the list, comma-separated, as qmlist reads them.
listed() {
    must "${1:-$(pf)/Quillmarsh/qmlist.exe}" show
    tr '\n' ',' <"$log" | sed 's/,$//'
}

case $step in
product-build)
    rm -rf "$products"
    for product in QmExample QmOther "Acme Help" "Acme,Help"; do
        bash "$sample/make-msi.sh" "$version" "$products" "$shipped_qmlist" "$product" >/dev/null
        msi="$products/$product-$version.msi"
        # Every action runs the carried qmlist with the name as one argument.
        msiinfo export "$msi" CustomAction | tail -n +4 | tr -d '\r' | LC_ALL=C sort >"$log"
        diff - "$log" <<ROWS || fail "$product: not the custom actions of the fragment"
QmListAdd	3074	QmListExe	add "$product"	
QmListAddRollback	3394	QmListExe	remove "$product"	
QmListRemove	3138	QmListExe	remove "$product"	
QmListRemoveRollback	3394	QmListExe	add "$product"	
ROWS
        msiinfo extract "$msi" Binary.QmListExe | cmp -s - "$shipped_qmlist" || fail "$product: carries another qmlist"
        # Off the list before the files go (but not for a major upgrade), on
        # it once they are there; each rollback action before the action it
        # undoes.
        msiinfo export "$msi" InstallExecuteSequence | tail -n +4 | tr -d '\r' | sort -t $'\t' -k3,3n \
            | awk -F '\t' -v OFS='\t' '$1 ~ /^(QmList|RemoveFiles$|InstallFiles$|InstallFinalize$)/ { print $1, $2 }' >"$log"
        diff - "$log" <<'ROWS' || fail "$product: the actions do not run when they should"
QmListRemoveRollback	REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE
QmListRemove	REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE
RemoveFiles	
InstallFiles	
QmListAddRollback	NOT REMOVE~="ALL"
QmListAdd	NOT REMOVE~="ALL"
InstallFinalize	
ROWS
    done
    note "the packages of QmExample, QmOther, Acme Help and Acme,Help in $products, each with its own qmlist"
    # An element whose row it cannot write stops the build.
    for action in '<CustomAction Id="Async" BinaryKey="B" ExeCommand="x" Return="asyncNoWait"/>' \
                  '<CustomAction Id="Hidden" BinaryKey="B" ExeCommand="x" HideTarget="yes"/>'; do
        printf '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Product>%s</Product></Wix>\n' "$action" \
            >"$work/unwritable.wxs"
        rc=0
        python3 "$sample/wixl-exe-actions.py" "$work/unwritable.wxs" "$work/unwritable-wixl.wxs" "$work/unwritable.idt" \
            2>"$log" || rc=$?
        [ "$rc" -ne 0 ] && grep -q '^wixl-exe-actions: .*cannot write' "$log" || fail "written without a word: $action"
    done
    note "an action the rows cannot say stops the build"
    ;;
product-install)
    qmfetch=${1:?qmfetch} qmlist=${2:?qmlist}
    quillmarsh_prefix "$qmlist" product-install
    before=$(cat "$(list_file)" | xxd -p)
    [ "$(listed)" = "Tavrin Notes,QmSample" ] || fail "the sample's list is not as laid out: $(listed)"
    refused_as_not_listed "$qmfetch" QmExample
    must msiexec /i "C:\\QmExample-$version.msi" /qn
    [ "$(listed)" = "Tavrin Notes,QmSample,QmExample" ] || fail "after the install the list is $(listed)"
    served "$qmfetch" QmExample
    must "$qmfetch" --timeout 20 -o 'C:\fetched' "quillmarsh://QmSample/index.html"
    # A repair adds nothing twice.
    must msiexec /i "C:\\QmExample-$version.msi" REINSTALL=ALL REINSTALLMODE=a /qn
    [ "$(listed)" = "Tavrin Notes,QmSample,QmExample" ] || fail "after a repair the list is $(listed)"
    must msiexec /x "C:\\QmExample-$version.msi" /qn
    [ ! -e "$(pf)/QmExample" ] || fail "the product's folder is still there"
    [ "$(xxd -p "$(list_file)")" = "$before" ] || fail "after the removal the list is not as it was: $(listed)"
    refused_as_not_listed "$qmfetch" QmExample
    must "$qmfetch" --timeout 20 -o 'C:\fetched' "quillmarsh://QmSample/index.html"
    note "removed: the list byte for byte as before; QmSample still served"
    # An add that fails fails the install, which rolls back.
    rc=0
    run_limited 120 msiexec /i "C:\\Acme,Help-$version.msi" /qn || rc=$?
    [ "$rc" -ne 0 ] || fail "a product qmlist cannot list was installed"
    [ ! -e "$(pf)/Acme,Help" ] || fail "a failed install left the product's folder"
    [ "$(xxd -p "$(list_file)")" = "$before" ] || fail "a failed install changed the list: $(listed)"
    note "a name qmlist refuses: the install fails (exit code $rc) and leaves nothing"
    ;;
product-concurrent)
    qmfetch=${1:?qmfetch} qmlist=${2:?qmlist}
    quillmarsh_prefix "$qmlist" product-concurrent
    pids=()
    for product in QmExample QmOther; do
        timeout 120 "$wine_run" msiexec /i "C:\\$product-$version.msi" /qn </dev/null >"$work/$step-$product.log" 2>&1 & pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || { cat "$work/$step"-*.log >&2; fail "an install failed"; }; done
    names=$(listed)
    case $names in
    "Tavrin Notes,QmSample,QmExample,QmOther"|"Tavrin Notes,QmSample,QmOther,QmExample") ;;
    *) fail "after two installs at once the list is $names" ;;
    esac
    served "$qmfetch" QmExample
    served "$qmfetch" QmOther
    note "two installs at once: both listed ($names)"
    # Wine's msiexec may run the two one after the other: qmlist itself, four at once.
    pids=()
    for product in QmA QmB QmC QmD; do
        timeout 120 "$wine_run" "C:\\Program Files\\Quillmarsh\\qmlist.exe" add "$product" </dev/null \
            >"$work/$step-$product.log" 2>&1 & pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || { cat "$work/$step"-Qm?.log >&2; fail "a qmlist add failed"; }; done
    names=$(listed)
    for product in QmA QmB QmC QmD; do [[ ",$names," == *",$product,"* ]] || fail "$product lost: $names"; done
    [[ "$names" == "Tavrin Notes,QmSample,Qm"* ]] || fail "the earlier names moved: $names"
    pids=()
    for product in QmExample QmOther; do
        timeout 120 "$wine_run" msiexec /x "C:\\$product-$version.msi" /qn </dev/null >"$work/$step-$product.log" 2>&1 & pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || { cat "$work/$step"-*.log >&2; fail "a removal failed"; }; done
    names=$(listed)
    [[ ",$names," != *",QmExample,"* && ",$names," != *",QmOther,"* ]] || fail "after two removals at once: $names"
    [[ "$names" == "Tavrin Notes,QmSample,"* ]] || fail "the earlier names moved: $names"
    note "four qmlist adds at once all landed, two removals at once took off both: $names"
    ;;
product-first)
    qmfetch=${1:?qmfetch} qmlist=${2:?qmlist}
    fresh_prefix product-first
    must msiexec /i "C:\\Acme Help-$version.msi" /qn
    [ ! -e "$(pf)/Quillmarsh" ] || fail "the product's install left something in Quillmarsh's folder"
    [ "$(listed "$qmlist")" = "Tavrin Notes,QmSample,Acme Help" ] || fail "installed before Quillmarsh, the list is $(listed "$qmlist")"
    install_quillmarsh "$qmlist"
    served "$qmfetch" "Acme Help"
    note "installed before Quillmarsh: listed at once, served once Quillmarsh is installed"
    ;;
product-removed-last)
    qmfetch=${1:?qmfetch} qmlist=${2:?qmlist}
    quillmarsh_prefix "$qmlist" product-removed-last
    before=$(xxd -p "$(list_file)")
    must msiexec /i "C:\\Acme Help-$version.msi" /qn
    served "$qmfetch" "Acme Help"
    must msiexec /x 'C:\quillmarsh.msi' /qn
    [ ! -e "$(pf)/Quillmarsh" ] || fail "Quillmarsh's folder is still there"
    [ "$(listed "$qmlist")" = "Tavrin Notes,QmSample,Acme Help" ] || fail "Quillmarsh's removal changed the list: $(listed "$qmlist")"
    must msiexec /x "C:\\Acme Help-$version.msi" /qn
    [ ! -e "$(pf)/Acme Help" ] || fail "the product's folder is still there"
    [ "$(xxd -p "$(list_file)")" = "$before" ] || fail "removed after Quillmarsh, the list is $(listed "$qmlist")"
    note "removed after Quillmarsh: the list byte for byte as before the product's install"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
