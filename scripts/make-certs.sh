#!/usr/bin/env bash
# Makes the throw-away certificates of the HTTPS test server and the demo web service:
# a test CA with a good localhost certificate and one for the wrong host name, and a
# second CA that nobody trusts with a localhost certificate of its own.
# Usage: make-certs.sh DIR
set -euo pipefail

if [[ $# -ne 1 || -z "$1" ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
names=(ca untrusted-ca server wrong-host untrusted)
for name in "${names[@]}"; do rm -f "$dir/$name.pem" "$dir/$name.key"; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=3
# EC P-256 keeps the whole run well under a second
new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# The CAs sign with RSA: under Wine, Schannel now and then (about one in a hundred)
# reports an ECDSA-signed certificate's signature as invalid (chain error mask 0x8).
new_ca_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
serial() { echo "0x$(openssl rand -hex 8)"; }

make_ca() {  # NAME SUBJECT
  new_ca_key "$dir/$1.key"
  openssl req -x509 -new -key "$dir/$1.key" -sha256 -days "$days" -subj "$2" \
    -set_serial "$(serial)" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" \
    -out "$dir/$1.pem" 2>/dev/null
}

make_leaf() {  # NAME CA SUBJECT SAN
  new_key "$dir/$1.key"
  openssl req -new -key "$dir/$1.key" -subj "$3" -out "$work/$1.csr" 2>/dev/null
  cat >"$work/$1.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$4
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
EOF
  openssl x509 -req -in "$work/$1.csr" -CA "$dir/$2.pem" -CAkey "$dir/$2.key" \
    -set_serial "$(serial)" -days "$days" -sha256 -extfile "$work/$1.ext" \
    -out "$dir/$1.pem" 2>/dev/null
}

make_ca ca "/CN=Kelvanor Test CA"
make_ca untrusted-ca "/CN=Kelvanor Untrusted Test CA"
make_leaf server ca "/CN=localhost" "DNS:localhost,IP:127.0.0.1"
make_leaf wrong-host ca "/CN=wrong-host.example" "DNS:wrong-host.example"
make_leaf untrusted untrusted-ca "/CN=localhost" "DNS:localhost,IP:127.0.0.1"

# the keys are secrets of the test only, but keep them private all the same
chmod 600 "$dir"/*.key
