#!/usr/bin/env bash
# The demo: installs what is missing, builds, makes (or reuses) a Wine prefix
# of its own outside the clone, registers Quillmarsh.dll there with regsvr32,
# lays out a sample product with its InstalledProducts.ini, installs the
# example product (examples/SampleProduct) with its own installer, which
# lists it through qmlist, fetches a few quillmarsh: URLs through qmfetch
# (some of them refused) and shows what happened in a table. Safe to run
# again; runs as root on Debian 12.
#
#   QM_DEMO_PREFIX   the demo's Wine prefix (default ~/.cache/quillmarsh/demo-prefix)
#   QM_BUILD_DIR     the build tree (default: build beside the sources)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
prefix=${QM_DEMO_PREFIX:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/quillmarsh/demo-prefix}
product=QmSample
example=QmExample
example_version=1.0.0

step() { printf '\n== %s\n' "$*"; }
fail() { echo "demo: $*" >&2; exit 1; }

step "Installing what is missing"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build-log4cplus.sh"
bash "$root/scripts/build-gumbo.sh"

step "Building in $build"
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${QM_LOG4CPLUS_ROOT:-}" ]; then cmake_args+=("-DLOG4CPLUS_ROOT=$QM_LOG4CPLUS_ROOT"); fi
# A build tree keeps the generator it was made with.
if [ ! -f "$build/CMakeCache.txt" ]; then
    if command -v ninja >/dev/null; then cmake_args+=(-G Ninja); else cmake_args+=(-G "Unix Makefiles"); fi
fi
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
if ! { cmake -S "$root" -B "$build" "${cmake_args[@]}" && cmake --build "$build" -j "$(nproc)"; } >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    fail "the build failed (the last lines are above)"
fi
dll=$build/server/Quillmarsh.dll
qmfetch=$build/tools/qmfetch/qmfetch.exe
qmlist=$build/tools/qmlist/qmlist.exe
[ -f "$dll" ] && [ -f "$qmfetch" ] && [ -f "$qmlist" ] || fail "the build made no $dll, $qmfetch or $qmlist"
echo "built $dll, $qmfetch and $qmlist"

step "Wine prefix $prefix"
export QM_WINEPREFIX=$prefix WINEPREFIX=$prefix WINEDEBUG=-all
wine_run=$root/cmake/wine-run.sh
if [ -f "$prefix/.quillmarsh-ready" ]; then
    echo "reusing it"
else
    echo "making it (about 15 s, once)"
    mkdir -p "$(dirname "$prefix")"
fi
# Made on first use; a server that lingers a few seconds keeps each start
# cheap. Neither may hold our output open.
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 || true
[ -f "$prefix/.quillmarsh-ready" ] || fail "Wine could not make $prefix"
wineserver -p10 </dev/null >/dev/null 2>&1 || true

windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

step "Registering Quillmarsh.dll machine-wide"
rc=0
timeout 60 "$wine_run" regsvr32 /s "$(windows_path "$dll")" </dev/null >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "regsvr32 /s $(windows_path "$dll") failed (exit code $rc)"
echo "regsvr32 /s $(windows_path "$dll"): done"

step "Sample product $product"
bash "$root/tests/e2e/make-sample.sh" "$prefix" "$product"
drive=$prefix/drive_c
if [ -d "$drive/Program Files (x86)" ]; then pf=$drive/Program\ Files\ \(x86\); else pf=$drive/Program\ Files; fi
ini=$pf/Common\ Files/Tavrin\ Suite/InstalledProducts.ini
echo "files:     $pf/$product"
echo "installed: $ini ($(grep -a '^dependencies=' "$ini" | tr -d '\r'))"

step "Example product $example, installed by its own installer"
example_msi=$drive/$example-$example_version.msi
if [ -f "$pf/$example/index.html" ] && [ -f "$example_msi" ]; then
    # The sample's list was laid out afresh above: put the product back on it.
    timeout 60 "$wine_run" "$qmlist" add "$example" </dev/null >/dev/null 2>&1 || fail "qmlist add $example failed"
    echo "installed already ($example_msi); qmlist add $example put it back on the list laid out above"
else
    # Made once: the same package (its product code) on later runs.
    bash "$root/examples/SampleProduct/make-msi.sh" "$example_version" "$drive" "$qmlist" >/dev/null \
        || fail "cannot build the example product's package"
    rc=0
    timeout 120 "$wine_run" msiexec /i "C:\\$example-$example_version.msi" /qn </dev/null >/dev/null 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || fail "msiexec /i $example-$example_version.msi failed (exit code $rc)"
    echo "msiexec /i C:\\$example-$example_version.msi /qn: done; its custom action ran qmlist add $example"
fi
echo "files:     $pf/$example"
echo "listed:    $(timeout 60 "$wine_run" "$qmlist" show </dev/null 2>/dev/null | tr -d '\r' | paste -sd, -)"

step "Fetching through qmfetch"
# URL, what the handler should do, and why.
cases=(
    "quillmarsh://$product/index.html|served|a page"
    "quillmarsh://$product/app.js|served|a script"
    "quillmarsh://$product/logo.png|served|an image"
    "quillmarsh://$product/data.xml|served|an XML file"
    "quillmarsh://$product/big.bin|served|a file of 5 MiB"
    "quillmarsh://$example/index.html|served|the example's page"
    "quillmarsh://$example/style.css|served|its stylesheet"
    "quillmarsh://$example/img/logo.png|served|its image"
    "quillmarsh://QmUnlisted/index.html|refused|product not listed"
    "quillmarsh://$product/two..dots.js|refused|\"..\" in the path"
    "quillmarsh://$product/missing.html|refused|no such file"
)
work=$(mktemp -d)
trap 'rm -f "$build_log"; rm -rf "$work"' EXIT
status=0
row() { printf '%-36s %-37s %-15s %8s  %s\n' "$@"; }
row "URL" "result" "content type" "bytes" "what happened"
row "---" "------" "------------" "-----" "-------------"
value() { sed -n "s/^$1 *//p" "$2" | tr -d '\r' | head -n 1; }
n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r url expected why <<<"$entry"
    n=$((n + 1))
    body=$work/body$n report=$work/report$n
    rc=0
    timeout 60 "$wine_run" "$qmfetch" --timeout 20 -o "$(windows_path "$body")" "$url" </dev/null 2>"$report" >/dev/null || rc=$?
    result=$(value 'result:' "$report"); type=$(value 'content type:' "$report"); bytes=$(value 'bytes:' "$report")
    # The shell sees only 8 bits of the exit code: the result line has it all.
    code=${result%%:*}
    [ "$rc" -eq 124 ] && code="hung (killed after 60 s)"
    path=${url#quillmarsh://}
    if [ "$expected" = served ]; then
        if [ "${code%% *}" = 0x00000000 ] && cmp -s "$body" "$pf/$path"; then check="served $why, same bytes as on disk"
        else check="WRONG: should be served ($why)"; status=1; fi
    else
        if [ -n "$code" ] && [ "${code%% *}" != 0x00000000 ] && [ "$rc" -ne 124 ] && [ ! -e "$body" ]; then
            check="refused: $why"
        else check="WRONG: should be refused ($why)"; status=1; fi
    fi
    [ "$type" = "(none reported)" ] && type=-
    row "$url" "${code:-no result}" "${type:--}" "${bytes:--}" "$check"
done

echo
echo "What qmfetch reports on the way, for the first and the refused fetch:"
sed 's/^/    /' "$work/report1"
echo
sed 's/^/    /' "$work/report9"

qmfetch_cmd="WINEPREFIX=$prefix WINEDEBUG=-all wine $qmfetch"
cat <<EOF

To fetch another URL by hand (the report goes to standard error, the body
to standard output or to the file given with -o; --help tells the rest):

    $qmfetch_cmd quillmarsh://$product/index.html
    $qmfetch_cmd -o page.html quillmarsh://$product/data.xml

Put files under "$pf/<product>"
and list <product> in "dependencies" of
"$ini" to serve them, with qmlist (what a product's installer runs; see
examples/SampleProduct):

    WINEPREFIX=$prefix WINEDEBUG=-all wine $qmlist add <product>
    WINEPREFIX=$prefix WINEDEBUG=-all wine $qmlist show

To remove the example product with its installer (it takes itself off the list):

    WINEPREFIX=$prefix WINEDEBUG=-all wine msiexec /x 'C:\\$example-$example_version.msi' /qn
EOF
[ "$status" -eq 0 ] || fail "some fetches did not do what they should (marked WRONG above)"
