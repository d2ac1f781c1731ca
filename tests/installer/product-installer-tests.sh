#!/usr/bin/env bash
# A product's own installer puts it on Quillmarsh's list of installed
# products and takes it off again (examples/SampleProduct: its pages and the
# custom actions that run qmlist), under Wine's own msiexec, each scenario in
# a fresh copy of the installer tests' template with Quillmarsh's x86 package
# installed and the end-to-end sample laid out (QmSample, listed after
# "Tavrin Notes"), each step with a hard time limit.
# Usage: product-installer-tests.sh STEP WORK ...
#   product-build                   the sample's packages: QmExample, and
#                                   QmOther, the same pages as another product
#   product-install QMFETCH QMLIST  install: served; removal: refused and the
#                                   list as it was, byte for byte
#   product-concurrent QMFETCH QMLIST  two installs at once and two qmlist
#                                   runs at once: every name lands
# WORK is the installer tests' (installer.build made its packages and
# template there). QMLIST is copied beside the installed DLL when the
# package does not carry one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
step=${1:?step} work=${2:?work}
shift 2
wine_run=$source_root/cmake/wine-run.sh
products=$work/products
version=1.0.0

source "$here/step-helpers.sh"

pf() { echo "$prefix/drive_c/Program Files (x86)"; }
list_file() { echo "$(pf)/Common Files/Tavrin Suite/InstalledProducts.ini"; }

# A fresh prefix with Quillmarsh installed per machine and the sample laid out.
quillmarsh_prefix() {
    local qmlist=$1
    prefix=$work/$2
    export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix
    bash "$source_root/installer/copy-prefix.sh" "$work/template" "$prefix"
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
    bash "$source_root/tests/e2e/make-sample.sh" "$prefix" QmSample
    cp "$work/current/Quillmarsh-$(cat "$work/version")-x86.msi" "$prefix/drive_c/quillmarsh.msi"
    for msi in "$products"/*.msi; do cp "$msi" "$prefix/drive_c/"; done
    must msiexec /i 'C:\quillmarsh.msi' /qn
    if [ ! -f "$(pf)/Quillmarsh/qmlist.exe" ]; then
        cp "$qmlist" "$(pf)/Quillmarsh/qmlist.exe"
        note "the Quillmarsh package has no qmlist.exe yet: the tree's copied where it would install it"
    fi
}

# The page and the file on disk the same, through qmfetch.
served() {
    local qmfetch=$1 product=$2 path
    for path in index.html about.html app.js style.css img/logo.png; do
        rm -f "$prefix/drive_c/fetched"
        must "$qmfetch" --timeout 20 -o 'C:\fetched' "quillmarsh://$product/$path"
        cmp -s "$source_root/examples/SampleProduct/pages/$path" "$prefix/drive_c/fetched" \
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
listed() {
    must "$(pf)/Quillmarsh/qmlist.exe" show
    tr '\n' ',' <"$log" | sed 's/,$//'
}

case $step in
product-build)
    rm -rf "$products"
    bash "$source_root/examples/SampleProduct/make-msi.sh" "$version" "$products" >/dev/null
    bash "$source_root/examples/SampleProduct/make-msi.sh" "$version" "$products" QmOther >/dev/null
    for product in QmExample QmOther; do
        msiinfo export "$products/$product-$version.msi" CustomAction >"$log"
        grep -q "^QmListAdd	3106	QUILLMARSHDIR	\"\[QUILLMARSHDIR\]qmlist.exe\" add $product" "$log" \
            || { cat "$log" >&2; fail "$product: no deferred, not impersonated qmlist add"; }
    done
    note "the packages of QmExample and QmOther in $products"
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
        timeout 120 "$wine_run" "C:\\Program Files (x86)\\Quillmarsh\\qmlist.exe" add "$product" </dev/null \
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
*)
    fail "unknown step $step"
    ;;
esac
