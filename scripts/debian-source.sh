# Fetches and unpacks a Debian source package for the scripts that
# cross-build a library from it (build-log4cplus.sh, build-gumbo.sh), which
# source this file. After debian_work TOOL: $work, a temporary folder apt may
# write to, removed at exit; $log, the steps' output there; fail STEP, which
# ends the script with the log's last lines.

debian_work() { # TOOL
    debian_tool=$1
    work=$(mktemp -d "/tmp/quillmarsh-$debian_tool.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    log=$work/build.log
    # apt downloads as its own user when run as root; let it write here.
    chmod 755 "$work"
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
}

fail() { # STEP
    echo "$debian_tool: $1 failed; last lines of its output:" >&2
    tail -n 30 "$log" >&2
    exit 1
}

# The Debian source version of PACKAGE whose upstream part (without a
# "+dfsg" repack suffix) is VERSION; empty when apt knows none.
debian_source_version() { # PACKAGE VERSION
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' |
        while read -r v; do
            up=${v#*:}
            up=${up%-*}
            up=${up%+dfsg*}
            # An if, not an &&: a last version that does not match must not
            # fail the pipeline, and with it the script, before it can say why.
            if [ "$up" = "$2" ]; then echo "$v"; break; fi
        done
}

# PACKAGE's source of upstream VERSION, unpacked into $work/src; says which
# Debian version it builds, and into what.
debian_unpack() { # LABEL PACKAGE VERSION INTO
    local label=$1 package=$2 version=$3 into=$4 srcver
    srcver=$(debian_source_version "$package" "$version")
    if [ -z "$srcver" ]; then
        apt-get update -qq >"$log" 2>&1 || fail "apt-get update"
        srcver=$(debian_source_version "$package" "$version")
    fi
    [ -n "$srcver" ] || { echo "$debian_tool: no source package $package $version (is a deb-src entry present?)" >&2; exit 1; }
    echo "$label $version: building from Debian source $srcver into $into"
    (cd "$work" && apt-get source --download-only -qq "$package=$srcver") >>"$log" 2>&1 || fail "apt-get source"
    dpkg-source -x "$work/${package}_"*.dsc "$work/src" >>"$log" 2>&1 || fail "dpkg-source"
}
