#!/usr/bin/env bash
# Authenticode signatures for the release, with the certificate that the
# environment names:
#   QM_SIGN_PFX              a PKCS#12 file: the code-signing certificate, its
#                            key and, best, the chain up to the root
#   QM_SIGN_PASSWORD_FILE    a file holding its password (first line)
#   QM_SIGN_TIMESTAMP_URL    optional: an RFC 3161 timestamp server, so that
#                            the signatures outlive the certificate
# None set: nothing is signed. The password is read from its file by openssl
# and osslsigncode themselves; it is never on a command line or in the output.
# Usage: sign.sh check           the certificate opens with its password, may
#                                sign code and is within its dates (silent
#                                when none is named)
#        sign.sh files FILE...   signs each PE file or MSI in place
#        sign.sh summary         one line: by whom the release is signed, or
#                                that it is unsigned
set -euo pipefail
command=${1:?usage: sign.sh check|files FILE...|summary}
shift
pfx=${QM_SIGN_PFX:-} password_file=${QM_SIGN_PASSWORD_FILE:-} timestamp_url=${QM_SIGN_TIMESTAMP_URL:-}

fail() { echo "sign: $*" >&2; exit 1; }

signing() { [ -n "$pfx" ]; }

# The certificate that goes with the key (openssl's -clcerts), as PEM. A
# PKCS#12 file made by an older tool has legacy ciphers, which openssl 3
# reads only with -legacy.
signer_certificate() {
    openssl pkcs12 -in "$pfx" -passin "file:$password_file" -clcerts -nokeys 2>/dev/null ||
        openssl pkcs12 -legacy -in "$pfx" -passin "file:$password_file" -clcerts -nokeys 2>/dev/null
}

check() {
    if ! signing; then
        [ -z "$password_file" ] && [ -z "$timestamp_url" ] ||
            fail "QM_SIGN_PASSWORD_FILE or QM_SIGN_TIMESTAMP_URL is set but QM_SIGN_PFX is not: no certificate to sign with"
        return 0
    fi
    for tool in openssl osslsigncode; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
    done
    [ -f "$pfx" ] && [ -r "$pfx" ] || fail "cannot read the certificate QM_SIGN_PFX=$pfx"
    [ -n "$password_file" ] || fail "QM_SIGN_PFX needs QM_SIGN_PASSWORD_FILE, a file holding its password"
    [ -f "$password_file" ] && [ -r "$password_file" ] || fail "cannot read the password file QM_SIGN_PASSWORD_FILE=$password_file"
    local certificate usages
    certificate=$(signer_certificate) ||
        fail "cannot open $pfx with the password in $password_file: wrong password, or not a PKCS#12 file"
    grep -q 'BEGIN CERTIFICATE' <<<"$certificate" || fail "$pfx holds no certificate for its key"
    # osslsigncode signs with any certificate; Windows then refuses the
    # signature of one not issued for code signing.
    usages=$(openssl x509 -noout -ext extendedKeyUsage <<<"$certificate" 2>/dev/null) || true
    grep -qx '[[:space:]]*\(.*, \)\?Code Signing\(, .*\)\?' <<<"$usages" ||
        fail "the certificate in $pfx ($(subject <<<"$certificate")) cannot sign code: its extended key usage has no Code Signing${usages:+ (it has:$(sed 1d <<<"$usages" | tr -s ' '))}"
    # Nor does it look at the dates: a signature by a certificate that has
    # expired, or is not valid yet, then fails to verify. openssl says
    # whether it has expired (-checkend 0); the start is compared with now
    # in the same fixed format (ISO 8601, UTC), digit for digit.
    local dates not_before not_after now
    dates=$(openssl x509 -noout -startdate -enddate -dateopt iso_8601 <<<"$certificate") || dates=''
    not_before=$(sed -n 's/^notBefore=//p' <<<"$dates") not_after=$(sed -n 's/^notAfter=//p' <<<"$dates")
    [ -n "$not_before" ] && [ -n "$not_after" ] || fail "cannot read the validity dates of the certificate in $pfx"
    now=$(date -u '+%Y-%m-%d %H:%M:%SZ')
    if ! openssl x509 -noout -checkend 0 <<<"$certificate" >/dev/null ||
        ((10#${now//[!0-9]/} < 10#${not_before//[!0-9]/})); then
        fail "the certificate in $pfx ($(subject <<<"$certificate")) is not valid now ($now): valid from $not_before to $not_after"
    fi
}

subject() { openssl x509 -noout -subject -nameopt oneline | sed 's/^subject= *//'; }

sign_files() {
    signing || return 0
    local file signed
    for file in "$@"; do
        signed=$file.signing
        local args=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n Quillmarsh)
        [ -z "$timestamp_url" ] || args+=(-ts "$timestamp_url")
        local output
        if ! output=$(osslsigncode "${args[@]}" -in "$file" -out "$signed" 2>&1); then
            rm -f "$signed"
            echo "$output" >&2
            fail "osslsigncode cannot sign $file${timestamp_url:+ (timestamps from $timestamp_url)}"
        fi
        chmod --reference="$file" "$signed"
        mv "$signed" "$file"
    done
}

summary() {
    if signing; then
        local timestamp="not timestamped"
        [ -z "$timestamp_url" ] || timestamp="timestamped by $timestamp_url"
        echo "sign: signed by $(signer_certificate | subject), $timestamp"
    else
        echo "sign: THIS RELEASE IS UNSIGNED: no QM_SIGN_PFX was given, no file in it carries a signature"
    fi
}

case $command in
    check) check ;;
    files) check; sign_files "$@" ;;
    summary) summary ;;
    *) fail "unknown command $command (check, files, summary)" ;;
esac
