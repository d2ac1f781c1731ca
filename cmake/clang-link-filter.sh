#!/usr/bin/env bash
# Link launcher of the clang toolchain: runs the link and drops one warning
# of GNU ld that is noise. clang emits a type's name string (_ZTS...) at
# its length, gcc pads it to four bytes and marks the COMDAT "same size"; so
# each such name that our objects share with gcc's libstdc++.a is reported
# as a duplicate of different size, though the texts are equal. Anything
# else the link prints passes through, and its exit status is kept.
set -uo pipefail
exec 3>&1
"$@" 2>&1 1>&3 3>&- | grep -Ev 'libstdc\+\+\.a\([^)]*\): duplicate section .\.rdata\$_ZTS[^[]*\[[^]]*\]. has different size$' >&2
exit "${PIPESTATUS[0]}"
