#!/usr/bin/env bash
# One check of the built DLL as it ships, read from its headers and code with
# binutils (objdump, nm); exits non-zero with a reason when the property is lost.
# Usage: check-dll.sh CHECK DLL DEF TOOL_PREFIX
#   CHECK: aslr dep subsystem exports stack-protector fortify lean-diagnostics delay-imports
set -euo pipefail
check=$1 dll=$2 def=$3 prefix=$4
objdump=${prefix}objdump nm=${prefix}nm

fail() { echo "$(basename "$dll"): $*" >&2; exit 1; }
# C names carry a leading underscore on i686, none on x86-64 (bitness).
case $prefix in
    x86_64-*) u= ;;
    *) u=_ ;;
esac
# Read whole before they are searched: a search that stops at the first match
# must not cut the reader off (which pipefail would count as a failure).
headers=$("$objdump" -p "$dll") || fail "objdump cannot read it"
# The checks of the code go by symbol names: the DLL as built, not its stripped copy.
need_symbols() {
    local symbols
    symbols=$("$nm" "$dll" 2>/dev/null) || true
    [ -n "$symbols" ] || fail "has no symbol table: check the DLL as built, before it is stripped"
}
# Calls in the code to the named functions (a regular expression), leaving
# out those within libssp itself (__stack_chk_fail_local, __memcpy_chk, ...),
# which come with the library whatever the code was compiled with.
calls_to() {
    need_symbols
    local code
    code=$("$objdump" -d --no-show-raw-insn "$dll") || fail "objdump cannot disassemble it"
    awk -v callee="^call +[0-9a-f]+ <($1)>\$" '
        /^[0-9a-f]+ <.*>:$/ { caller = $2; next }
        { sub(/^ *[0-9a-f]+:[ \t]*/, "") }
        $0 ~ callee && caller !~ /_chk(_fail)?(_local)?>:$/ { n++ }
        END { print n + 0 }' <<<"$code"
}

# IMAGE_DLLCHARACTERISTICS_* bits of the optional header
has_flag() {
    local value
    value=$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' <<<"$headers")
    [ -n "$value" ] && (( (16#$value & $1) != 0 ))
}

case $check in
    aslr)
        has_flag 0x40 || fail "DYNAMIC_BASE is not set: the loader will not move the DLL (ASLR)"
        # Moving the image needs its relocations; a DLL without them loads at its base or not at all.
        grep -qE '^Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory' <<<"$headers" ||
            fail "no base relocations: DYNAMIC_BASE cannot be honoured"
        # A 64-bit image can also be placed above 4 GiB (bitness).
        if [ -z "$u" ]; then
            has_flag 0x20 || fail "HIGH_ENTROPY_VA is not set: 64-bit ASLR keeps to the low 4 GiB"
        fi
        ;;
    dep)
        has_flag 0x100 || fail "NX_COMPAT is not set: data pages may be executed (DEP)"
        ;;
    subsystem)
        subsystem=$(sed -n 's/^Subsystem[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' <<<"$headers")
        [ "$subsystem" = 00000002 ] || fail "subsystem $subsystem, not 00000002 (Windows GUI)"
        ;;
    exports)
        # The names after EXPORTS in the .def against the export name table.
        want=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d;s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\).*/\1/;/^[[:space:]]*$/d' | sort)
        have=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
               sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
        [ -n "$want" ] || fail "no names found in $def"
        [ "$want" = "$have" ] || fail "exports differ from $(basename "$def"):"$'\n'"$(diff <(echo "$want") <(echo "$have"))"
        ;;
    stack-protector)
        # Only code compiled with the canaries calls the failure routine.
        n=$(calls_to "${u}__stack_chk_fail")
        [ "$n" -gt 0 ] || fail "no call of __stack_chk_fail: built without -fstack-protector-strong"
        echo "$n calls of __stack_chk_fail (one per function with a canary)"
        ;;
    fortify)
        # The checked forms are called only where _FORTIFY_SOURCE put them.
        n=$(calls_to "${u}__[a-z]+_chk|${u}__chk_fail")
        [ "$n" -gt 0 ] || fail "no call of a checked string or memory function: built without _FORTIFY_SOURCE=2"
        echo "$n calls of checked string or memory functions"
        ;;
    lean-diagnostics)
        # With the sinks built out, no record is formatted and log4cplus is not bound.
        # GNU ld writes no delay-import directory: the name of a DLL bound late
        # shows only as a string in the image (debug information left out).
        stripped=$(mktemp)
        trap 'rm -f "$stripped"' EXIT
        "${prefix}strip" -o "$stripped" "$dll" || fail "strip cannot copy it"
        if LC_ALL=C grep -qai 'log4cplus' "$stripped"; then fail "names log4cplus: it may bind it"; fi
        need_symbols
        symbols=$("$nm" -C "$dll")
        streams=$(grep -cE 'std::__cxx11::basic_(o|)stringstream|std::basic_ostream<' <<<"$symbols" || true)
        [ "$streams" -eq 0 ] || fail "$streams symbols of the string streams are linked: a record is formatted"
        ;;
    delay-imports)
        # What only registration and the proxy/stub call is bound when they
        # run, not at load: these DLLs are named in the image (its delay-import
        # tables) but not in its import directory.
        imported=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
        for late in OLEAUT32.dll RPCRT4.dll; do
            if grep -qix "$late" <<<"$imported"; then
                fail "imports $late at load: a function of it is missing from the DLL's delay-import list (server/CMakeLists.txt)"
            fi
            LC_ALL=C grep -qa "$late" "$dll" || fail "does not name $late at all: its delay-import tables are missing"
        done
        ;;
    *)
        echo "usage: check-dll.sh aslr|dep|subsystem|exports|stack-protector|fortify|lean-diagnostics|delay-imports DLL DEF TOOL_PREFIX" >&2
        exit 2
        ;;
esac
