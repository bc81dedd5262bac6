#!/usr/bin/env bash
# card under Wine on files signed at test time with a throwaway certificate authority:
#   card_signatures.sh CARD.exe CERT_STORE_ADD.exe SUBJECT.exe WORKDIR
# The authority goes into the Root store of a private prefix, so the VALID case holds on Windows
# too. Wine's chain check is lenient (it accepts unknown roots, expired and distrusted signers),
# so UNTRUSTED cannot be shown under Wine; the sorting of those answers is tested natively.
set -u
card=$(realpath "$1") storeadd=$(realpath "$2") subject=$(realpath "$3") work=$4
source "$(dirname "$0")/../../scripts/wine-env.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
kelv_wine_prefix "$work/prefix"

quiet() { "$@" >/dev/null 2>&1 || { echo "FAIL: $*"; exit 1; }; }
# The authority and a code-signing certificate it issued.
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Kelvarotha Throwaway Test Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
    -subj "/CN=Kelvarotha Throwaway Test Signer"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
quiet openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.pem
quiet openssl x509 -in ca.pem -outform DER -out ca.der
cat signer.pem ca.pem >chain.pem

cp "$subject" unsigned.exe
quiet osslsigncode sign -certs chain.pem -key signer.key -in unsigned.exe -out signed.exe
# One byte of code changed after signing.
cp signed.exe tampered.exe
printf '\x90' | dd of=tampered.exe bs=1 seek=$((0x600)) conv=notrunc status=none
# The signature blob overwritten with junk, and a security directory that points past the end.
python3 - <<'PY' || { echo "FAIL: cannot patch the security directory"; exit 1; }
import struct
data = bytearray(open("signed.exe", "rb").read())
nt = struct.unpack_from("<I", data, 0x3C)[0]
entry = nt + 24 + 112 + 4 * 8
offset, size = struct.unpack_from("<II", data, entry)
junk = bytearray(data)
junk[offset + 8:offset + size] = b"\x5a" * (size - 8)
open("junk_signature.exe", "wb").write(junk)
past = bytearray(data)
struct.pack_into("<I", past, entry + 4, len(data))
open("table_past_end.exe", "wb").write(past)
PY
cp signed.exe 'imzalı_şğ.exe'
: >empty.exe

wine "$storeadd" Root ca.der | grep -q added || { echo "FAIL: cannot add the root"; exit 1; }

status=0
check() {  # check FILE EXPECTED
    local out code got
    out=$(wine "$card" "$1")
    code=$?
    got=$(sed -n 's/^SIGNATURE_STATUS=//p' <<<"$out" | head -n 1 | tr -d '\r')
    if [ "$code" -ne 0 ] || [ "$got" != "$2" ]; then
        echo "FAIL $1: want $2 (exit 0), got '$got' (exit $code)"
        echo "$out"
        status=1
    else
        echo "ok $1: $got ($(sed -n 's/^DETAIL=//p' <<<"$out" | tr -d '\r'))"
    fi
}
check unsigned.exe UNSIGNED
check signed.exe VALID
check 'imzalı_şğ.exe' VALID
check tampered.exe INVALID
check junk_signature.exe INVALID
check table_past_end.exe INVALID
check empty.exe UNKNOWN
check missing.exe UNKNOWN
check ca.pem UNSIGNED

# Without a path: the key line still comes, with exit status 1.
out=$(wine "$card")
code=$?
if [ "$code" -ne 1 ] || ! grep -q '^SIGNATURE_STATUS=UNKNOWN$' <<<"$out"; then
    echo "FAIL no path: exit $code"; echo "$out"; status=1
else
    echo "ok no path: exit 1"
fi
# card reads only: the signed files are unchanged.
if ! cmp -s signed.exe 'imzalı_şğ.exe'; then
    echo "FAIL: a checked file changed"; status=1
fi
wineserver -k 2>/dev/null
exit $status
