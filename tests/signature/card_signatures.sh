#!/usr/bin/env bash
# card under Wine on files signed at test time with a throwaway certificate authority:
#   card_signatures.sh CARD.exe CERT_STORE_ADD.exe SUBJECT.exe WORKDIR
# The authority goes into the Root store of a private prefix, so the VALID case holds on Windows
# too. What Wine 8 cannot show, and where it is tested instead:
# - its chain check is lenient (it accepts unknown roots, expired and distrusted signers), so
#   UNTRUSTED is only tested natively;
# - its WinVerifyTrust builds the chain without revocation checking whatever it is asked, so a
#   revoked signer and revocation data missing from the cache are only tested natively;
# - its signature reader does not reach a certificate table beyond 2 GiB (a signed 1.9 GiB file
#   verifies, a signed 3 GiB one gives TRUST_E_NOSIGNATURE), so the 3 GiB files here are the
#   ones card judges from their headers: unsigned, and a table that runs past the end.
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
# Damaged copies of the signed file, each changed in one place:
# - one byte of code (inside the first section's raw data), so the signed hash no longer
#   matches the file;
# - one byte of the signer's signature: the last element of the PKCS#7 blob, a few bytes
#   before the end of its DER encoding (the table is padded to 8 bytes after it);
# - the whole blob overwritten with junk;
# - a first certificate entry whose dwLength is 0 (Wine 8's own reader faults on it, so card
#   must judge it before the trust check);
# - a security directory that points past the end of the file.
# And two sparse files of 3 GiB (no disk space used) that start as the same program: without
# a table, and with a table entry past 2 GiB that runs past the end.
python3 - <<'PY' || { echo "FAIL: cannot build the damaged copies"; exit 1; }
import struct
data = bytearray(open("signed.exe", "rb").read())
nt = struct.unpack_from("<I", data, 0x3C)[0]
optional_size = struct.unpack_from("<H", data, nt + 20)[0]
entry = nt + 24 + 112 + 4 * 8
offset, size = struct.unpack_from("<II", data, entry)
assert offset + size == len(data), "the table is not at the end of the file"

def write(name, edit):
    copy = bytearray(data)
    edit(copy)
    open(name, "wb").write(copy)

def flip(at):
    def edit(copy):
        copy[at] ^= 0xFF
    return edit

first_section = nt + 24 + optional_size
code_at = struct.unpack_from("<I", data, first_section + 20)[0]
write("tampered.exe", flip(code_at + 0x10))

blob = offset + 8  # after WIN_CERTIFICATE's dwLength, wRevision and wCertificateType
assert data[blob] == 0x30 and data[blob + 1] == 0x82, "not a long-form DER SEQUENCE"
blob_end = blob + 4 + struct.unpack_from(">H", data, blob + 2)[0]
assert blob_end <= offset + size
write("signer_signature_flipped.exe", flip(blob_end - 10))

def junk(copy):
    copy[blob:offset + size] = b"\x5a" * (offset + size - blob)
write("junk_signature.exe", junk)

def zero_length(copy):
    struct.pack_into("<I", copy, offset, 0)
write("zero_length_entry.exe", zero_length)

def past_end(copy):
    struct.pack_into("<I", copy, entry + 4, len(data))
write("table_past_end.exe", past_end)

large = 3 << 30
unsigned = bytearray(open("unsigned.exe", "rb").read())
with open("large_unsigned.exe", "wb") as f:
    f.write(unsigned)
    f.truncate(large)
with open("large_table_past_end.exe", "wb") as f:
    copy = bytearray(unsigned)
    struct.pack_into("<II", copy, entry, large - 0x100, 0x200)
    f.write(copy)
    f.truncate(large)
PY
cp signed.exe 'imzalı_şğ.exe'
: >empty.exe

wine "$storeadd" Root ca.der | grep -q added || { echo "FAIL: cannot add the root"; exit 1; }

status=0
check() {  # check FILE EXPECTED_STATUS [EXPECTED_DETAIL]
    local out code got detail target
    out=$(wine "$card" "$1")
    code=$?
    got=$(sed -n 's/^SIGNATURE_STATUS=//p' <<<"$out" | head -n 1 | tr -d '\r')
    detail=$(sed -n 's/^DETAIL=//p' <<<"$out" | head -n 1 | tr -d '\r')
    target=$(sed -n 's/^Target: //p' <<<"$out" | head -n 1)
    if [ "$code" -ne 0 ] || [ "$got" != "$2" ] || { [ $# -ge 3 ] && [ "$detail" != "$3" ]; } ||
        [ "$target" != "\"$1\"" ]; then
        echo "FAIL $1: want $2 ${3:-} (exit 0), got '$got' '$detail' (exit $code)"
        echo "$out"
        status=1
    else
        echo "ok $1: $got ($detail)"
    fi
}
check unsigned.exe UNSIGNED NO_CERTIFICATE_TABLE
check signed.exe VALID
check 'imzalı_şğ.exe' VALID
check tampered.exe INVALID
check signer_signature_flipped.exe INVALID
check junk_signature.exe INVALID
check zero_length_entry.exe INVALID CERTIFICATE_TABLE_DAMAGED
check table_past_end.exe INVALID CERTIFICATE_TABLE_OUTSIDE_FILE
check large_unsigned.exe UNSIGNED NO_CERTIFICATE_TABLE
check large_table_past_end.exe INVALID CERTIFICATE_TABLE_OUTSIDE_FILE
check empty.exe UNKNOWN FILE_READ_FAILED
check missing.exe UNKNOWN FILE_READ_FAILED
check ca.pem UNSIGNED NOT_A_PE_FILE

# Without a path: the key line still comes, with exit status 1.
out=$(wine "$card")
code=$?
if [ "$code" -ne 1 ] || ! grep -q '^SIGNATURE_STATUS=UNKNOWN$' <<<"$out"; then
    echo "FAIL no path: exit $code"; echo "$out"; status=1
else
    echo "ok no path: exit 1"
fi
# card reads only: the checked copy of the signed file is unchanged.
if ! cmp -s signed.exe 'imzalı_şğ.exe'; then
    echo "FAIL: a checked file changed"; status=1
fi
rm -f large_unsigned.exe large_table_past_end.exe
wineserver -k 2>/dev/null
exit $status
