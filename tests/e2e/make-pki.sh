#!/bin/sh
# Makes the end-to-end and demo keys in folder $1: a test CA, a server
# certificate for localhost and 127.0.0.1 signed by it, and an Ed25519 key
# pair for signing releases (signing.pub.hex holds the public key as hex).
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
  -subj "/CN=Quelby Test CA" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "extendedKeyUsage=serverAuth" \
  "basicConstraints=CA:FALSE" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile server.ext -out server.pem 2>/dev/null
openssl genpkey -algorithm ed25519 -out signing.pem
openssl pkey -in signing.pem -pubout -outform DER | tail -c 32 | od -An -tx1 -v | tr -d ' \n' \
  > signing.pub.hex
rm -f server.csr server.ext ca.srl
