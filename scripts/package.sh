#!/usr/bin/env bash
# Builds the release packages into dist/: release builds in trees of their
# own, 32-bit in build-release/ (or QM_PACKAGE_BUILD_DIR) and 64-bit in
# build-release-x64/ (or QM_PACKAGE_X64_BUILD_DIR), then per bitness in x86/
# and x64/ the stripped DLL, its debug information (Quillmarsh.dll.debug,
# found through the DLL's debug link), qmfetch.exe and qmlist.exe, the WiX
# fragment of both registrations, Quillmarsh-<version>-x86.msi for 32-bit
# Windows and Quillmarsh-<version>-x64.msi for 64-bit Windows, and in
# winchecks/ the check kit for a real Windows machine. The version is
# the project's, from CMakeLists.txt. Installs what is missing first.
# Signed with the certificate QM_SIGN_PFX, its password in the file
# QM_SIGN_PASSWORD_FILE, timestamped by QM_SIGN_TIMESTAMP_URL (see
# installer/sign.sh); without QM_SIGN_PFX the release says it is unsigned.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_PACKAGE_BUILD_DIR:-$root/build-release}
build64=${QM_PACKAGE_X64_BUILD_DIR:-$root/build-release-x64}
dist=$root/dist

bash "$root/scripts/install-deps.sh"
# qmfetch's HTML parser, linked into both bitnesses' qmfetch.
bash "$root/scripts/build-gumbo.sh"
bash "$root/scripts/build-gumbo.sh" x86_64
# A certificate that cannot sign fails now, not after the builds.
bash "$root/installer/sign.sh" check

# Optimised, with debug information to keep apart; no test programs, and so
# no diagnostic sinks and no log4cplus.
common_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=OFF)
args64=("${common_args[@]}" "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-x86_64.cmake")
cmake -S "$root" -B "$build64" "${args64[@]}" >/dev/null
cmake --build "$build64" --target Quillmarsh qmfetch qmlist qmwincheck -j "$(nproc)"

args32=("${common_args[@]}" "-DQM_DIST_DIR=$dist" "-DQM_X64_BUILD_DIR=$build64")
cmake -S "$root" -B "$build" "${args32[@]}" >/dev/null
cmake --build "$build" --target Quillmarsh qmfetch qmlist qmwincheck -j "$(nproc)"
# The Windows check kit (tools/winchecks): laid out and signed before the
# packages are made, and put beside them in winchecks/ once they are.
kit=$build/winchecks-kit
bash "$root/tools/winchecks/lay-out-kit.sh" "$kit" "$build/tools/winchecks/qmwincheck.exe" \
    "$build64/tools/winchecks/qmwincheck.exe"
bash "$root/installer/sign.sh" files "$kit/x86/qmwincheck.exe" "$kit/x64/qmwincheck.exe"
rm -rf "$dist"
cmake --build "$build" --target quillmarsh_package
mv "$kit" "$dist/winchecks"

echo
echo "package.sh: in $dist:"
(cd "$dist" && ls -lR)
