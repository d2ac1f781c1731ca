#!/usr/bin/env bash
# Cross-builds the gumbo HTML5 parser for Windows from Debian's source
# package: a static library libgumbo.a with its two public headers, which
# qmfetch --check parses pages with, installed into a cache outside the
# clone that is keyed by the version and the bitness. Skips everything when
# the cache already holds the result. The library is plain C99 with no build
# step of its own beyond compiling its sources, so the compiler is run here
# directly.
#
# Usage: scripts/build-gumbo.sh [i686|x86_64]   (default i686, 32 bits)
#   GUMBO_VERSION   upstream version to build (default 0.10.1, Debian 12's)
#   QM_GUMBO_ROOT   install folder
#                   (default /var/cache/quillmarsh/gumbo-<version>-mingw-<arch>;
#                   a build tree finds another through -DGUMBO_ROOT=...)
set -euo pipefail

arch=${1:-i686}
case $arch in
    i686|x86_64) ;;
    *) echo "usage: scripts/build-gumbo.sh [i686|x86_64]" >&2; exit 2 ;;
esac
version=${GUMBO_VERSION:-0.10.1}
root=${QM_GUMBO_ROOT:-/var/cache/quillmarsh/gumbo-$version-mingw-$arch}
triple=$arch-w64-mingw32
cc=$triple-gcc-posix
stamp=$root/.quillmarsh-complete

# Hardened as the tools that link it are; NDEBUG keeps the parser's
# internal assertions from ending the process on a page.
cflags=(-std=c99 -O2 -DNDEBUG -fstack-protector-strong -D_FORTIFY_SOURCE=2)
want_stamp="$version $arch ${cflags[*]}"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want_stamp" ] && [ -f "$root/lib/libgumbo.a" ] \
    && [ -f "$root/include/gumbo.h" ] && [ -f "$root/include/tag_enum.h" ]; then
    echo "gumbo $version ($arch): cached in $root"
    exit 0
fi

for tool in apt-get apt-cache dpkg-source "$cc" "$triple-ar"; do
    command -v "$tool" >/dev/null || { echo "build-gumbo: $tool not found (run scripts/install-deps.sh)" >&2; exit 1; }
done

source "$(dirname "$0")/debian-source.sh"
debian_work build-gumbo
debian_unpack gumbo gumbo-parser "$version" "$root"

mkdir -p "$work/obj"
for source in "$work"/src/src/*.c; do
    "$cc" "${cflags[@]}" -c "$source" -o "$work/obj/$(basename "$source" .c).o" >>"$log" 2>&1 \
        || fail "compiling $(basename "$source")"
done

rm -rf "$root"
mkdir -p "$root/lib" "$root/include"
"$triple-ar" rcs "$root/lib/libgumbo.a" "$work"/obj/*.o >>"$log" 2>&1 || fail "ar"
cp "$work/src/src/gumbo.h" "$work/src/src/tag_enum.h" "$root/include/"
cp "$work/src/COPYING" "$root/COPYING"
echo "$want_stamp" >"$stamp"
echo "gumbo $version: done ($root/lib/libgumbo.a)"
