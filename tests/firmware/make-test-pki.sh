#!/bin/sh
# Makes the tests' own certificates in OUT (made fresh, so nothing here expires):
#   root.pem            the test root (the one the tests trust)
#   signer.pem/.key     a code signer under it, valid now
#   intermediate.pem    a CA under the root; chained-signer.pem/.key: a code signer under it
#   expired-signer.pem/.key   a code signer under the root, valid only in 2020
#   tls-signer.pem/.key       under the root, for servers only (not for code)
#   stranger-root.pem, stranger-signer.pem/.key   a root nobody trusts, and its code signer
# Every .pem also as .der (the certificates). Usage: make-test-pki.sh OUT
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"

cat >ca.cnf <<'EOF'
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
[anything]
commonName = supplied
organizationName = optional
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[code]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tls]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

: >index.txt
echo 1000 >serial
quiet() { "$@" 2>/dev/null >/dev/null || { "$@"; exit 1; }; }

# root NAME CN
root() {
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 \
    -subj "/O=Tarnel Test/CN=$2" -config ca.cnf -extensions root -sha256
}
# issue NAME CN ISSUER EXTENSIONS [START END]
issue() {
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/O=Tarnel Test/CN=$2" \
    -config ca.cnf
  if [ $# -ge 6 ]; then dates="-startdate $5 -enddate $6"; else dates="-days 3650"; fi
  # shellcheck disable=SC2086
  quiet openssl ca -batch -config ca.cnf -cert "$3.pem" -keyfile "$3.key" -extensions "$4" $dates \
    -in "$1.csr" -out "$1.pem" -notext
  rm -f "$1.csr"
}

root root "KV73 Test Root"
issue signer "KV73 Test Signer" root code
issue intermediate "KV73 Test Intermediate" root intermediate
issue chained-signer "KV73 Chained Signer" intermediate code
issue expired-signer "KV73 Expired Signer" root code 20200101000000Z 20210101000000Z
issue tls-signer "KV73 Server Only" root tls
root stranger-root "Stranger Root"
issue stranger-signer "Stranger Signer" stranger-root code

# openssl ca's own copies and books.
rm -f ./*.old index.txt* serial* ./*.attr [0-9A-F][0-9A-F][0-9A-F][0-9A-F].pem
for pem in *.pem; do
  openssl x509 -in "$pem" -outform DER -out "${pem%.pem}.der"
done
