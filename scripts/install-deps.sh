#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Idempotent:
# each step is skipped when its result is already there.
set -euo pipefail

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps: run as root (apt-get and dpkg need it)" >&2
        exit 1
    fi
}

PACKAGES=(
    g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686
    wine wine32:i386 wine64 libwine-dev
    cmake ninja-build googletest clang libclang-rt-14-dev
    dpkg-dev xxd nlohmann-json3-dev
    wixl msitools python3 gdb
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

updated=0
apt_update() { [ "$updated" = 1 ] || { apt-get update -qq; updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_root
    dpkg --add-architecture i386
    updated=0
fi

if [ "${#missing[@]}" -gt 0 ]; then
    need_root
    apt_update
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# log4cplus for Windows is not packaged; its Debian source is, from deb-src.
SRC_LIST=/etc/apt/sources.list.d/quillmarsh-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list 2>/dev/null; then
    need_root
    cat > "$SRC_LIST" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    updated=0
    apt_update
fi
