#!/bin/sh
# Makes the signatures the signature tests check, in PKI/signatures, with the
# certificates make-test-pki.sh made in PKI, so that the test programs themselves
# need no OpenSSL (the Windows ones run under Wine). Usage:
#   make-test-signatures.sh PKI SIGN_PACKAGE
# It writes a package (package/), its two files' SHA-256 (package.sha256: the
# description's, then the firmware's) and the manifest they make (manifest), and:
#   good.p7s            the package signed by the good signer, with tools/sign-package
#   chained.p7s         by the chained signer, the intermediate carried in the signature
#   chained-alone.p7s   by the chained signer, without the intermediate
#   stranger.p7s expired.p7s tls.p7s   by those signers
#   stranger-with-root.p7s  by the stranger, carrying the stranger's root too
#   other.p7s           the good signer's signature of another package's manifest
#   no-attributes.p7s   the good signer's, without signed attributes (the digest signed directly)
#   attached.p7s        the manifest signed with the manifest carried inside
#   two-signers.p7s     signed by the good signer and the chained one
#   no-certificate.p7s  the good signer's, carrying no certificate
#   data.p7s            a CMS message that is not signed at all
#   unknown-digest.p7s  good.p7s with its first SHA-256 named by an object id nobody knows
#   truncated.p7s garbage.p7s empty.p7s
set -eu
pki=$(cd "$1" && pwd)
sign_package=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
out=$pki/signatures
rm -rf "$out"
mkdir -p "$out/package"
cd "$out"

printf 'KV7.3 Base 4.12\r\nKV73-4.12.bin\r\n' >package/Tarnel_KV73_Base.txt
awk 'BEGIN { for (i = 0; i < 4096; i++) printf "%c", 32 + (i * 7) % 90 }' >package/KV73-4.12.bin
digest() { openssl dgst -sha256 -r "$1" | cut -d' ' -f1; }
digest package/Tarnel_KV73_Base.txt >package.sha256
digest package/KV73-4.12.bin >>package.sha256
printf 'KV73 package manifest 1\ndescription %s\nfirmware %s\n' \
  "$(sed -n 1p package.sha256)" "$(sed -n 2p package.sha256)" >manifest

# NAME SIGNER [CHAIN]: the package signed as the maker signs it.
by_tool() {
  "$sign_package" package "$pki/$2.key" "$pki/$2.pem" ${3:+"$pki/$3.pem"} >/dev/null
  mv package/Tarnel_KV73_Base.p7s "$1.p7s"
}
# NAME CONTENT SIGNER [OPTION...]: CONTENT signed by hand.
by_hand() {
  name=$1 content=$2 signer=$3
  shift 3
  openssl cms -sign -binary -md sha256 -in "$content" -signer "$pki/$signer.pem" -inkey "$pki/$signer.key" \
    -outform DER -out "$name.p7s" "$@"
}

by_tool good signer
by_tool chained chained-signer intermediate
by_tool chained-alone chained-signer
by_tool stranger stranger-signer
by_tool stranger-with-root stranger-signer stranger-root
by_tool expired expired-signer
by_tool tls tls-signer
# Another package's: the two files' digests the other way round.
printf 'KV73 package manifest 1\ndescription %s\nfirmware %s\n' \
  "$(sed -n 2p package.sha256)" "$(sed -n 1p package.sha256)" >other-manifest
by_hand other other-manifest signer
by_hand no-attributes manifest signer -noattr
by_hand attached manifest signer -nodetach
by_hand two-signers manifest signer -signer "$pki/chained-signer.pem" -inkey "$pki/chained-signer.key"
by_hand no-certificate manifest signer -nocerts
openssl cms -data_create -in manifest -outform DER -out data.p7s
python3 -c '
sha256 = bytes.fromhex("0609608648016503040201")
data = open("good.p7s", "rb").read()
assert sha256 in data
open("unknown-digest.p7s", "wb").write(data.replace(sha256, sha256[:-1] + b"\x63", 1))'
head -c 300 good.p7s >truncated.p7s
cp package/KV73-4.12.bin garbage.p7s
: >empty.p7s
rm other-manifest
