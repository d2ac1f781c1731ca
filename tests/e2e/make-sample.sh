#!/usr/bin/env bash
# Lays out a sample product in a Wine prefix, as a 32-bit process sees it:
# a product folder under Program Files with a page, a script, images, an XML
# file, a zero-byte file, a file of several MiB, a subfolder with 1 MiB in it; a second
# product folder that is not listed; InstalledProducts.ini in the shared
# folder "Tavrin Suite" under Common Files, listing the first product; and a
# hostile list in C:\QmHostileList.
# Usage: make-sample.sh PREFIX [PRODUCT]   (PRODUCT default: QmSample)
# Idempotent: files are rewritten, the large file only when its size differs.
set -euo pipefail
prefix=${1:?usage: make-sample.sh PREFIX [PRODUCT]}
product=${2:-QmSample}

drive=$prefix/drive_c
[ -d "$drive" ] || { echo "make-sample: $drive is missing; is $prefix a Wine prefix?" >&2; exit 1; }
# A 64-bit prefix shows 32-bit programs Program Files (x86).
if [ -d "$drive/Program Files (x86)" ]; then pf=$drive/Program\ Files\ \(x86\); else pf=$drive/Program\ Files; fi
dir=$pf/$product
shared=$pf/Common\ Files/Tavrin\ Suite
mkdir -p "$dir/img" "$pf/QmUnlisted" "$shared"

# A 4x3 RGB image: its bytes hold NUL, CR, LF and 0x1A, which text handling
# would change.
png=89504e470d0a1a0a0000000d49484452000000040000000308020000003b963991000000284944415478da0dc74101003010c2b00a43094a4e18222a6bcb2f80c1c321d4d4abebcfccbcb9f900274a11d160bfc1c70000000049454e44ae426082
echo "$png" | xxd -r -p > "$dir/logo.png"
echo "$png" | xxd -r -p > "$dir/img/icon.png"

# CR LF line ends and UTF-8 beyond ASCII must arrive as they are on disk.
printf '%s\r\n' '<!DOCTYPE html>' '<html><head><meta charset="utf-8"><title>Quillmarsh sample</title>' \
    '<script src="app.js"></script></head>' \
    '<body><h1>Grüße aus dem Sumpf — ✓</h1><img src="logo.png" alt="logo"></body></html>' > "$dir/index.html"
printf '%s\n' '// Sample script of the Quillmarsh sample product.' \
    'function greet(name) { return "Hello, " + name + "!"; }' > "$dir/app.js"
printf '%s\r\n' '<?xml version="1.0" encoding="UTF-8"?>' '<catalog product="'"$product"'">' \
    '  <item id="1">Quill</item>' '  <item id="2">Marsh</item>' '  <item id="3">Reed ✓</item>' '</catalog>' > "$dir/data.xml"
: > "$dir/empty.html"
# Two dots inside a name: refused like a parent reference.
printf '%s\n' 'var refused = true;' > "$dir/two..dots.js"

# Several MiB of random bytes, not a multiple of any buffer size.
big_size=$((5 * 1024 * 1024 + 4321))
if [ "$(stat -c %s "$dir/big.bin" 2>/dev/null || echo 0)" != "$big_size" ]; then
    head -c "$big_size" /dev/urandom > "$dir/big.bin"
fi
# Exactly 1 MiB, in the subfolder.
if [ "$(stat -c %s "$dir/img/one-mib.bin" 2>/dev/null || echo 0)" != 1048576 ]; then
    head -c 1048576 /dev/urandom > "$dir/img/one-mib.bin"
fi

printf '%s\r\n' '<html><body>Not listed as installed.</body></html>' > "$pf/QmUnlisted/index.html"

printf '%s\r\n' '[InstalledProducts]' "dependencies=Tavrin Notes,$product" > "$shared/InstalledProducts.ini"

# A hostile list elsewhere, for clients pointed at it: names that Windows
# would read as Program Files itself and a separator.
hostile="$drive/QmHostileList/Tavrin Suite"
mkdir -p "$hostile"
printf '%s\r\n' '[InstalledProducts]' 'dependencies=.\,\,.\.,\\,'"$product" > "$hostile/InstalledProducts.ini"
