#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Idempotent:
# each step is skipped when its result is already there. apt's output goes to
# a log that is shown only when a step fails.
set -euo pipefail

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps: run as root (apt-get and dpkg need it)" >&2
        exit 1
    fi
}

PACKAGES=(
    g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine32:i386 wine64 libwine-dev
    cmake ninja-build googletest clang clang-tidy libclang-rt-14-dev
    dpkg-dev xxd nlohmann-json3-dev
    wixl msitools python3 gdb osslsigncode openssl
)

log=$(mktemp /tmp/quillmarsh-install-deps.XXXXXX.log)
trap 'rm -f "$log"' EXIT
# Runs one step with its output in the log; on failure shows the log and stops.
step() {
    if ! "$@" >>"$log" 2>&1; then
        echo "install-deps: '$*' failed; its output:" >&2
        cat "$log" >&2
        exit 1
    fi
}

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

updated=0
apt_update() { [ "$updated" = 1 ] || { step apt-get update; updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_root
    step dpkg --add-architecture i386
    updated=0
fi

if [ "${#missing[@]}" -gt 0 ]; then
    need_root
    apt_update
    step env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# log4cplus for Windows is not packaged; its Debian source is, from deb-src.
# The deb-src entries are those of the machine's own deb entries for this
# release (same URIs, suites, components and keys), so that a machine with a
# mirror of its own fetches the source from there.
SRC_LIST=/etc/apt/sources.list.d/quillmarsh-deb-src.sources

# The deb entries of apt's source lists, both formats, as deb822 stanzas with
# Types deb-src, only the suites of release $1 ("bookworm", "bookworm-updates", ...).
deb_src_stanzas() {
    local codename=$1 file
    for file in /etc/apt/sources.list.d/*.sources; do
        if [ -f "$file" ] && [ "$file" != "$SRC_LIST" ]; then cat "$file"; echo; fi
    done | awk -v codename="$codename" '
        function keep(suite) { return suite == codename || index(suite, codename "-") == 1 }
        BEGIN { RS = ""; FS = "\n" }
        {
            types = ""; suites = ""; enabled = "yes"; out = ""; field = ""
            for (i = 1; i <= NF; i++) {
                line = $i
                if (line ~ /^#/) continue
                if (line ~ /^[ \t]/) { if (field != "types" && field != "suites" && field != "architectures") out = out "\n" line; continue }
                name = tolower(substr(line, 1, index(line, ":") - 1))
                value = substr(line, index(line, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
                field = name
                if (name == "types") types = " " value " "
                else if (name == "suites") suites = value
                else if (name == "enabled") enabled = tolower(value)
                else if (name != "architectures") out = out "\n" line
            }
            if (types !~ / deb / || enabled == "no") next
            n = split(suites, list, /[ \t]+/); kept = ""
            for (j = 1; j <= n; j++) if (keep(list[j])) kept = kept (kept == "" ? "" : " ") list[j]
            if (kept != "") printf "Types: deb-src\nSuites: %s%s\n\n", kept, out
        }'
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$file" ]; then cat "$file"; fi
    done | awk -v codename="$codename" '
        function keep(suite) { return suite == codename || index(suite, codename "-") == 1 }
        $1 != "deb" { next }
        {
            sub(/#.*/, ""); options = ""; rest = $0
            if (match(rest, /\[[^]]*\]/)) {
                n = split(substr(rest, RSTART + 1, RLENGTH - 2), list, /[ \t]+/)
                for (j = 1; j <= n; j++) {
                    if (list[j] ~ /^signed-by=/) options = options "\nSigned-By: " substr(list[j], 11)
                    else if (list[j] ~ /^trusted=/) options = options "\nTrusted: " substr(list[j], 9)
                }
                rest = substr(rest, 1, RSTART - 1) substr(rest, RSTART + RLENGTH)
            }
            n = split(rest, word, /[ \t]+/); k = (word[1] == "" ? 2 : 1)
            uri = word[k + 1]; suite = word[k + 2]; components = ""
            for (j = k + 3; j <= n; j++) if (word[j] != "") components = components (components == "" ? "" : " ") word[j]
            if (uri == "" || !keep(suite)) next
            printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s%s\n\n", uri, suite, components, options
        }'
}

# Whether a list other than ours already has a deb-src entry.
has_other_deb_src() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && [ "$file" != "$SRC_LIST" ] || continue
        grep -qiE '^[[:space:]]*(Types:.*[[:space:]]deb-src([[:space:]]|$)|deb-src[[:space:]])' "$file" && return 0
    done
    return 1
}

if ! has_other_deb_src; then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { echo "install-deps: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
    wanted=$(deb_src_stanzas "$codename")
    if [ -z "$wanted" ]; then
        echo "install-deps: no deb entry for $codename in apt's source lists to take a deb-src entry from;" \
             "add one for Debian's sources (main) and run again" >&2
        exit 1
    fi
    wanted="# Written by Quillmarsh's scripts/install-deps.sh from this machine's deb entries.
$wanted"
    if [ ! -f "$SRC_LIST" ] || [ "$(cat "$SRC_LIST")" != "$wanted" ]; then
        need_root
        printf '%s\n' "$wanted" > "$SRC_LIST"
        updated=0
        apt_update
    fi
fi
