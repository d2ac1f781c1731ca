#!/usr/bin/env bash
# The signed release: the package of this tree's DLL and programs, made by
# make-msi.sh from the installer tests' rows (no release build, no Wine for
# the rows), signed with a certificate made here by openssl under a root CA
# made here too. Nothing of it outlives the build tree.
# Usage: signing-tests.sh STEP WORK
#   package INSTALLER_WORK LIMIT VERSION TEMPLATE DLL QMFETCH QMLIST [DLL64 QMFETCH64 QMLIST64]
#                        the certificates, and the signed package in WORK/current
#   verify               every shipped module and MSI, and every module inside
#                        the MSIs, verifies against the root; a changed byte
#                        or another root does not
#   shipped              the debug links, and the DLLs' headers as shipped
#   machine-install QMFETCH  the signed x86 MSI installs and its DLL serves
#   refused              certificates, passwords, timestamps and sizes that
#                        stop the package, with nothing of it left
#   timestamp            signatures timestamped by a local timestamp server
#   legacy-certificate   a PKCS#12 file in the encryption older tools write
#   unsigned             without a certificate: said once, nothing signed
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
step=${1:?step} work=${2:?work}
shift 2
installer_tests=$source_root/tests/installer/installer-tests.sh
# Each step says which certificate it signs with, if any.
unset QM_SIGN_PFX QM_SIGN_PASSWORD_FILE QM_SIGN_TIMESTAMP_URL

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# VERSION, TEMPLATE and the built files for make-msi.sh, as the package step got them.
package_args() { cat "$work/package-args"; }

# make-msi.sh of this tree's built files into OUT, its output in LOG (both
# streams), with the environment the caller sets; every openssl and
# osslsigncode command line it runs is appended to $work/argv.log.
make_package() {
    local out=$1 log=$2; shift 2
    local -a args
    mapfile -t args < <(package_args)
    local rc=0
    PATH=$work/bin:$PATH bash "$source_root/installer/make-msi.sh" --rows "$(cat "$work/installer-work")/current" \
        "$@" "${args[0]}" "${args[1]}" "$out" "${args[@]:2}" >"$log" 2>&1 || rc=$?
    return "$rc"
}

# No line of the file holds the secret.
keeps_secret() {
    local file=$1 secret=$2 what=$3
    ! grep -qF -- "$secret" "$file" || fail "the password appears in $what"
}

# osslsigncode verify against ROOT: ok, and signed by our test signer.
verifies() {
    local file=$1 root=${2:-$work/root.pem} out
    out=$(osslsigncode verify -CAfile "$root" -in "$file" 2>&1) || return 1
    grep -q '^Signature verification: ok' <<<"$out" && grep -q 'Subject: /CN=Quillmarsh Test Signer' <<<"$out"
}

# The modules and MSIs under a package folder, by relative name.
shipped_files() {
    (cd "$1" && find . -type f \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.msi' \) | sort)
}

case $step in
package)
    installer_work=${1:?installer work} x86_limit=${2:?x86 limit} x64_limit=${3:?x64 limit}
    shift 3
    rm -rf "$work"
    mkdir -p "$work/bin"
    echo "$installer_work" >"$work/installer-work"
    echo "$x86_limit" >"$work/limit-x86"
    echo "$x64_limit" >"$work/limit-x64"
    printf '%s\n' "$@" >"$work/package-args"
    # The installer scenarios find their template, the older packages and the
    # references under WORK: this tree's, shared.
    for f in template win32-template older version older-version regsvr32-classes.reg template-classes.reg \
             win32-regsvr32-classes.reg win32-template-classes.reg; do
        ln -s "$installer_work/$f" "$work/$f"
    done
    # A recorder in front of each tool that could be handed the password.
    for tool in openssl osslsigncode; do
        real=$(command -v "$tool") || fail "$tool is missing"
        printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >>"%s"\nexec "%s" "$@"\n' "$tool" "$work/argv.log" "$real" >"$work/bin/$tool"
        chmod +x "$work/bin/$tool"
    done
    cd "$work"
    # A root, a code-signing leaf under it, a server-only leaf under it, and a
    # second root that issued neither. The password is new on every run.
    new_root() {
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    }
    new_leaf() {
        local name=$1 cn=$2 usage=$3
        openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
        printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$usage" >"$name.ext"
        openssl x509 -req -in "$name.csr" -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
            -extfile "$name.ext" -out "$name.pem" 2>/dev/null
        openssl pkcs12 -export -inkey "$name.key" -in "$name.pem" -certfile root.pem -out "$name.pfx" -passout file:password
        # As older tools write it (RC2 and 3DES), which openssl 3 reads only with -legacy.
        openssl pkcs12 -export -legacy -inkey "$name.key" -in "$name.pem" -certfile root.pem -out "$name-legacy.pfx" -passout file:password
        rm -f "$name.key" "$name.csr"
    }
    (umask 077; openssl rand -hex 16 >password; openssl rand -hex 16 >wrong-password)
    new_root root 'Quillmarsh Test Root'
    new_root other-root 'Quillmarsh Other Root'
    new_leaf signer 'Quillmarsh Test Signer' codeSigning
    new_leaf server 'Quillmarsh Test Server' serverAuth
    # Code-signing leaves outside their dates, which only openssl ca sets
    # (-startdate, -enddate): one that has expired, one valid from next
    # month. NAME.dates holds them as sign.sh is to print them.
    mkdir -p ca
    : >ca/index.txt
    printf '%s\n' '[ ca ]' 'default_ca = dated' '[ dated ]' 'database = ca/index.txt' 'new_certs_dir = ca' \
        'rand_serial = yes' 'default_md = sha256' 'policy = any' 'unique_subject = no' '[ any ]' 'commonName = supplied' >ca.cnf
    new_dated_leaf() {
        local name=$1 cn=$2 from=$3 to=$4
        openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
        printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$name.ext"
        openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in "$name.csr" -out "$name.pem" -notext \
            -startdate "$(date -u -d "@$from" +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d "@$to" +%Y%m%d%H%M%SZ)" \
            -extfile "$name.ext" 2>/dev/null || fail "openssl ca cannot make $name.pem"
        openssl pkcs12 -export -inkey "$name.key" -in "$name.pem" -certfile root.pem -out "$name.pfx" -passout file:password
        echo "$(date -u -d "@$from" '+%Y-%m-%d %H:%M:%SZ') to $(date -u -d "@$to" '+%Y-%m-%d %H:%M:%SZ')" >"$name.dates"
        rm -f "$name.key" "$name.csr"
    }
    now=$(date -u +%s) day=86400
    new_dated_leaf signer-expired 'Quillmarsh Expired Signer' $((now - 400 * day)) $((now - day))
    new_dated_leaf signer-not-yet-valid 'Quillmarsh Future Signer' $((now + 30 * day)) $((now + 400 * day))
    # A timestamp authority under the same root, for timestamp-server.py.
    openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Quillmarsh Test TSA" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
    openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile tsa.ext -out tsa.pem 2>/dev/null
    cat >tsa.cnf <<CNF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
certs = $work/root.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
CNF
    echo 01 >tsa.serial
    rm -f root.key other-root.key tsa.csr
    note "a throw-away root, a code-signing certificate, a server-only one and a timestamp authority in $work"
    : >"$work/argv.log"
    rc=0
    QM_SIGN_PFX=$work/signer.pfx QM_SIGN_PASSWORD_FILE=$work/password \
        make_package "$work/current" "$work/package.log" \
            --dll-size-limit "x86=$x86_limit" --dll-size-limit "x64=$x64_limit" || rc=$?
    [ "$rc" = 0 ] || { cat "$work/package.log" >&2; fail "make-msi.sh failed with a code-signing certificate"; }
    cat "$work/package.log"
    grep -qx 'sign: signed by CN = Quillmarsh Test Signer, not timestamped' "$work/package.log" \
        || fail "the package does not say by whom it is signed"
    ! grep -qi unsigned "$work/package.log" || fail "a signed package calls itself unsigned"
    keeps_secret "$work/package.log" "$(cat password)" "the output"
    # The recorder saw the signing, and no command line held the password.
    grep -q '^osslsigncode sign ' "$work/argv.log" || fail "no osslsigncode sign was recorded"
    keeps_secret "$work/argv.log" "$(cat password)" "a command line"
    note "signed with a new password that no output or command line shows"
    ;;
verify)
    installer_work=$(cat "$work/installer-work")
    # Every module and MSI the package ships, found the way the unsigned
    # package of the same files lists them: none left out.
    mapfile -t files < <(shipped_files "$work/current")
    [ "$(shipped_files "$installer_work/current")" = "$(printf '%s\n' "${files[@]}")" ] \
        || fail "the signed package ships other modules than the unsigned one"
    [ "${#files[@]}" -ge 4 ] || fail "only ${#files[@]} modules and MSIs found"
    for f in "${files[@]}"; do
        verifies "$work/current/$f" || { osslsigncode verify -CAfile "$work/root.pem" -in "$work/current/$f" >&2 || true; fail "$f does not verify against the test root"; }
    done
    note "verified against the test root: ${files[*]#./}"
    # What each MSI installs: the signed modules of its bitnesses (the x64
    # package holds both), byte for byte.
    for msi in "$work"/current/*.msi; do
        arch=$(basename "$msi" .msi); arch=${arch##*-}
        rm -rf "$work/extracted-$arch"
        mkdir -p "$work/extracted-$arch"
        msiextract -C "$work/extracted-$arch" "$msi" >/dev/null || fail "msiextract cannot read $msi"
        mapfile -t inside < <(cd "$work/extracted-$arch" && find . -type f \( -iname '*.dll' -o -iname '*.exe' \) | sort)
        found=()
        for f in "${inside[@]}"; do
            verifies "$work/extracted-$arch/$f" || fail "$f in $(basename "$msi") does not verify"
            for from in x86 x64 none; do
                [ "$from" != none ] || fail "$f in $(basename "$msi") is none of the signed modules"
                ! cmp -s "$work/extracted-$arch/$f" "$work/current/$from/$(basename "$f")" || break
            done
            found+=("./$from/$(basename "$f")")
        done
        case $arch in x86) pattern='^\./x86/' ;; *) pattern='^\./x(86|64)/' ;; esac
        [ "$(printf '%s\n' "${found[@]}" | sort)" = "$(printf '%s\n' "${files[@]}" | grep -E "$pattern")" ] \
            || fail "$(basename "$msi") holds ${found[*]}, not the package's modules of its bitnesses"
        note "$(basename "$msi") holds the signed ${found[*]#./}"
    done
    # One byte changed in the middle of a file of each kind; the files under
    # another root.
    mkdir -p "$work/changed"
    for f in x86/Quillmarsh.dll x86/qmfetch.exe "$(cd "$work/current" && ls Quillmarsh-*-x86.msi)"; do
        copy=$work/changed/$(basename "$f")
        cp "$work/current/$f" "$copy"
        python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 0x01; open(sys.argv[1], "wb").write(b)' "$copy"
        out=$(osslsigncode verify -CAfile "$work/root.pem" -in "$copy" 2>&1) && fail "$f with one byte changed verifies"
        grep -q 'MISMATCH' <<<"$out" || { echo "$out" >&2; fail "$f with one byte changed fails otherwise than by its digest"; }
        ! verifies "$work/current/$f" "$work/other-root.pem" || fail "$f verifies against a root that did not issue its certificate"
    done
    note "a changed byte breaks the digest of a DLL, an EXE and an MSI; another root refuses them"
    ;;
shipped)
    # The debug links as the installer tests check them, now on signed DLLs.
    bash "$installer_tests" debuglink "$work"
    # The DLLs' properties that a stripped file keeps, read from the signed one.
    for arch in x86 x64; do
        [ -d "$work/current/$arch" ] || continue
        case $arch in x86) tools=i686-w64-mingw32- ;; x64) tools=x86_64-w64-mingw32- ;; esac
        for check in aslr dep subsystem exports; do
            bash "$source_root/tests/release/check-dll.sh" $check "$work/current/$arch/Quillmarsh.dll" \
                "$source_root/server/Quillmarsh.def" $tools || fail "the signed $arch DLL fails check-dll.sh $check"
        done
        # The size the package checked is that of the signed file.
        size=$(stat -c %s "$work/current/$arch/Quillmarsh.dll")
        grep -qx "make-msi: $arch/Quillmarsh.dll as shipped: $size bytes (limit $(cat "$work/limit-$arch"))" "$work/package.log" \
            || fail "the package did not check the size of the signed $arch DLL ($size bytes) against its limit"
        note "signed $arch DLL: aslr, dep, subsystem, exports; $size bytes checked against the limit"
    done
    ;;
machine-install)
    bash "$installer_tests" machine-install "$work" "${1:?qmfetch}"
    installed="$work/machine/drive_c/Program Files/Quillmarsh"
    for f in Quillmarsh.dll qmfetch.exe qmlist.exe; do
        verifies "$installed/$f" || fail "the installed $f does not verify"
    done
    note "the installed modules are the signed ones"
    ;;
refused)
    signed_size=$(stat -c %s "$work/current/x86/Quillmarsh.dll")
    unsigned_size=$(stat -c %s "$(cat "$work/installer-work")/current/x86/Quillmarsh.dll")
    [ "$signed_size" -gt "$unsigned_size" ] || fail "the signed DLL is no larger than the unsigned one"
    # name | certificate | password file | timestamp server | size limit | what the failure says
    #      | "before" when nothing at all is to be made: the refusal is the only output, nothing signed
    # (the port of the timestamp server is closed: nothing listens there)
    cases=(
        "no-code-signing|server.pfx|password|||cannot sign code: its extended key usage has no Code Signing (it has: TLS Web Server Authentication)"
        "wrong-password|signer.pfx|wrong-password|||cannot open .*signer.pfx with the password in .*wrong-password: wrong password"
        "no-password-file|signer.pfx||||QM_SIGN_PFX needs QM_SIGN_PASSWORD_FILE"
        "password-without-certificate||password|||QM_SIGN_PASSWORD_FILE or QM_SIGN_TIMESTAMP_URL is set but QM_SIGN_PFX is not"
        "timestamp-unreachable|signer.pfx|password|http://127.0.0.1:9/||osslsigncode cannot sign .*Quillmarsh.dll (timestamps from http://127.0.0.1:9/)"
        "signature-over-size-limit|signer.pfx|password||$unsigned_size|x86/Quillmarsh.dll as shipped is $signed_size bytes (its signature counts), over the limit of $unsigned_size"
        "expired|signer-expired.pfx|password|||the certificate in .*signer-expired.pfx (CN = Quillmarsh Expired Signer) is not valid now ([^)]*): valid from $(cat "$work/signer-expired.dates")$|before"
        "not-yet-valid|signer-not-yet-valid.pfx|password|||the certificate in .*signer-not-yet-valid.pfx (CN = Quillmarsh Future Signer) is not valid now ([^)]*): valid from $(cat "$work/signer-not-yet-valid.dates")$|before"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r name pfx password url limit expected before <<<"$c"
        dir=$work/refused/$name
        rm -rf "$dir"
        # A package made before is left as it was.
        mkdir -p "$dir/out"
        echo earlier >"$dir/out/earlier.txt"
        : >"$work/argv.log"
        limit_args=()
        [ -z "$limit" ] || limit_args=(--dll-size-limit "x86=$limit")
        rc=0
        QM_SIGN_PFX=${pfx:+$work/$pfx} QM_SIGN_PASSWORD_FILE=${password:+$work/$password} QM_SIGN_TIMESTAMP_URL=$url \
            make_package "$dir/out" "$dir/log" "${limit_args[@]}" || rc=$?
        [ "$rc" != 0 ] || { cat "$dir/log" >&2; fail "$name: the package was made"; }
        grep -q "^\(sign\|make-msi\): .*$expected" "$dir/log" || { cat "$dir/log" >&2; fail "$name: not refused with '$expected'"; }
        [ "$(cd "$dir/out" && find . -mindepth 1)" = ./earlier.txt ] || fail "$name: the output folder changed: $(ls -A "$dir/out")"
        [ -z "$(find "$dir" -mindepth 1 -maxdepth 1 -name '.*')" ] || fail "$name: a half-made package is left: $(ls -A "$dir")"
        if [ "$before" = before ]; then
            [ "$(grep -vc '^sign: ' "$dir/log")" = 0 ] || { cat "$dir/log" >&2; fail "$name: more was done than the refusal"; }
            ! grep -q '^osslsigncode ' "$work/argv.log" || fail "$name: osslsigncode ran: $(grep -m1 '^osslsigncode ' "$work/argv.log")"
        fi
        for secret in password wrong-password; do
            keeps_secret "$dir/log" "$(cat "$work/$secret")" "the output ($name)"
            keeps_secret "$work/argv.log" "$(cat "$work/$secret")" "a command line ($name)"
        done
        note "$name: refused, nothing made: $(grep -m1 "^sign: \|^make-msi: .*over the limit" "$dir/log")"
    done
    ;;
timestamp)
    # With a timestamp server (a local one: these machines reach no other):
    # the signature carries its countersignature, verified against the root.
    dir=$work/timestamp
    rm -rf "$dir"
    mkdir -p "$dir"
    python3 "$here/timestamp-server.py" "$work/tsa.cnf" "$dir/port" 2>"$dir/server.log" &
    server=$!
    trap 'kill "$server" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do [ -s "$dir/port" ] || sleep 0.05; done
    [ -s "$dir/port" ] || fail "the timestamp server did not start: $(cat "$dir/server.log")"
    url=http://127.0.0.1:$(cat "$dir/port")/
    installer_work=$(cat "$work/installer-work")
    cp "$installer_work/current/x86/qmfetch.exe" "$installer_work/current/Quillmarsh-$(cat "$work/version")-x86.msi" "$dir/"
    export QM_SIGN_PFX=$work/signer.pfx QM_SIGN_PASSWORD_FILE=$work/password QM_SIGN_TIMESTAMP_URL=$url
    bash "$source_root/installer/sign.sh" files "$dir"/qmfetch.exe "$dir"/Quillmarsh-*.msi >"$dir/log" 2>&1 \
        || { cat "$dir/log" "$dir/server.log" >&2; fail "cannot sign with timestamps from $url"; }
    summary=$(bash "$source_root/installer/sign.sh" summary)
    [ "$summary" = "sign: signed by CN = Quillmarsh Test Signer, timestamped by $url" ] || fail "summary: $summary"
    for f in "$dir"/qmfetch.exe "$dir"/Quillmarsh-*.msi; do
        out=$(osslsigncode verify -CAfile "$work/root.pem" -TSA-CAfile "$work/root.pem" -in "$f" 2>&1) \
            || { echo "$out" >&2; fail "$(basename "$f") with its timestamp does not verify"; }
        grep -q '^Timestamp Server Signature verification: ok' <<<"$out" && grep -q 'Subject: /CN=Quillmarsh Test TSA' <<<"$out" \
            || { echo "$out" >&2; fail "$(basename "$f") carries no timestamp of the test authority"; }
    done
    note "qmfetch.exe and the x86 MSI carry a timestamp from $url"
    ;;
legacy-certificate)
    dir=$work/legacy-certificate
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$(cat "$work/installer-work")/current/x86/qmfetch.exe" "$dir/"
    QM_SIGN_PFX=$work/signer-legacy.pfx QM_SIGN_PASSWORD_FILE=$work/password \
        bash "$source_root/installer/sign.sh" files "$dir/qmfetch.exe" >"$dir/log" 2>&1 \
        || { cat "$dir/log" >&2; fail "cannot sign with a certificate in legacy encryption"; }
    verifies "$dir/qmfetch.exe" || fail "signed with the legacy file, qmfetch.exe does not verify"
    note "a PKCS#12 file in legacy encryption signs too"
    ;;
unsigned)
    dir=$work/no-certificate
    rm -rf "$dir"
    mkdir -p "$dir"
    rc=0
    make_package "$dir/out" "$dir/log" || rc=$?
    [ "$rc" = 0 ] || { cat "$dir/log" >&2; fail "the unsigned package failed"; }
    cat "$dir/log"
    [ "$(grep -ci unsigned "$dir/log")" = 1 ] || fail "the unsigned package does not say so exactly once"
    grep -qx 'sign: THIS RELEASE IS UNSIGNED: .*' "$dir/log" || fail "the unsigned package does not say so plainly"
    mapfile -t files < <(shipped_files "$dir/out")
    [ "${#files[@]}" -ge 4 ] || fail "only ${#files[@]} modules and MSIs made"
    for f in "${files[@]}"; do
        ! osslsigncode extract-signature -in "$dir/out/$f" -out "$dir/signature" >/dev/null 2>&1 || fail "$f carries a signature"
    done
    note "unsigned, said once; none of ${files[*]#./} carries a signature"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
