#!/usr/bin/env bash
# Builds the release package into dist/: a release build in a tree of its own
# (build-release/, or QM_PACKAGE_BUILD_DIR), then the stripped DLL, its debug
# information (Quillmarsh.dll.debug, found through the DLL's debug link), the
# WiX fragment of its registration and Quillmarsh-<version>.msi. The version
# is the project's, from CMakeLists.txt. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_PACKAGE_BUILD_DIR:-$root/build-release}
dist=$root/dist

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build-log4cplus.sh"

# Optimised, with debug information to keep apart; no test programs.
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=OFF "-DQM_DIST_DIR=$dist")
if [ -n "${QM_LOG4CPLUS_ROOT:-}" ]; then cmake_args+=("-DLOG4CPLUS_ROOT=$QM_LOG4CPLUS_ROOT"); fi
cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build" --target Quillmarsh -j "$(nproc)"
rm -rf "$dist"
cmake --build "$build" --target quillmarsh_package

echo
echo "package.sh: in $dist:"
(cd "$dist" && ls -l)
