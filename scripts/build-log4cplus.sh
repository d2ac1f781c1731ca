#!/usr/bin/env bash
# Cross-builds log4cplus for Windows from Debian's source package: a Unicode
# DLL named log4cplusU.dll with its runtimes linked in, plus headers and
# import library, installed into a cache outside the clone that is keyed by
# the version and the bitness. Skips everything when the cache already holds
# the result.
#
# Usage: scripts/build-log4cplus.sh [i686|x86_64]   (default i686, 32 bits)
#   LOG4CPLUS_VERSION   upstream version to build (default 2.0.8, Debian 12's)
#   QM_LOG4CPLUS_ROOT   install folder
#                       (default /var/cache/quillmarsh/log4cplus-<version>-mingw-<arch>)
set -euo pipefail

arch=${1:-i686}
case $arch in
    i686|x86_64) ;;
    *) echo "usage: scripts/build-log4cplus.sh [i686|x86_64]" >&2; exit 2 ;;
esac
version=${LOG4CPLUS_VERSION:-2.0.8}
root=${QM_LOG4CPLUS_ROOT:-/var/cache/quillmarsh/log4cplus-$version-mingw-$arch}
triple=$arch-w64-mingw32
stamp=$root/.quillmarsh-complete

# No thread pool: it starts threads when the DLL loads, and its teardown in
# the DLL's detach joins them under the loader lock, which deadlocks an
# unload. Nothing here appends asynchronously.
options=(
    -DBUILD_SHARED_LIBS=ON
    -DUNICODE=ON
    -DLOG4CPLUS_BUILD_TESTING=OFF
    -DLOG4CPLUS_BUILD_LOGGINGSERVER=OFF
    -DWITH_UNIT_TESTS=OFF
    -DLOG4CPLUS_ENABLE_THREAD_POOL=OFF
    -DLOG4CPLUS_MINGW_STATIC_RUNTIME=ON
)
want_stamp="$version ${options[*]}"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want_stamp" ] && [ -f "$root/bin/log4cplusU.dll" ] \
    && [ -f "$root/lib/liblog4cplusU.dll.a" ] && [ -f "$root/include/log4cplus/logger.h" ]; then
    echo "log4cplus $version ($arch): cached in $root"
    exit 0
fi

for tool in apt-get apt-cache dpkg-source cmake "$triple-g++-posix" "$triple-gcc-posix" "$triple-windres"; do
    command -v "$tool" >/dev/null || { echo "build-log4cplus: $tool not found (run scripts/install-deps.sh)" >&2; exit 1; }
done
generator=("Unix Makefiles")
command -v ninja >/dev/null && generator=(Ninja)

source "$(dirname "$0")/debian-source.sh"
debian_work build-log4cplus
debian_unpack log4cplus log4cplus "$version" "$root"

# The platform files name shared libraries lib*.dll; the loader is asked for
# log4cplusU.dll, so drop the prefix after project() has set it.
cat >"$work/no-prefix.cmake" <<'EOF'
set(CMAKE_SHARED_LIBRARY_PREFIX "")
EOF

cmake -S "$work/src" -B "$work/build" -G "${generator[@]}" \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_SYSTEM_PROCESSOR="$arch" \
    -DCMAKE_C_COMPILER="$triple-gcc-posix" \
    -DCMAKE_CXX_COMPILER="$triple-g++-posix" \
    -DCMAKE_RC_COMPILER="$triple-windres" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$triple" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$root" \
    -DCMAKE_PROJECT_INCLUDE="$work/no-prefix.cmake" \
    "${options[@]}" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static -static-libgcc -static-libstdc++" \
    >>"$log" 2>&1 || fail "configure"
cmake --build "$work/build" --target log4cplusU -j "$(nproc)" >>"$log" 2>&1 || fail "build"

rm -rf "$root"
mkdir -p "$root"
cmake --install "$work/build" >>"$log" 2>&1 || fail "install"
[ -f "$root/bin/log4cplusU.dll" ] || { echo "build-log4cplus: no $root/bin/log4cplusU.dll after install" >&2; exit 1; }
echo "$want_stamp" >"$stamp"
echo "log4cplus $version: done ($root/bin/log4cplusU.dll)"
