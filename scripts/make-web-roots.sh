#!/bin/sh
# Regenerates certs/web_roots.pem, the built-in root certificates, from
# Debian's ca-certificates package (the public web roots).
set -eu
cd "$(dirname "$0")/.."
src=/usr/share/ca-certificates/mozilla
[ -d "$src" ] || { echo "install the ca-certificates package first" >&2; exit 1; }
{
  echo "# Public web root certificates, from Debian's ca-certificates package."
  echo "# Regenerate with scripts/make-web-roots.sh."
  for f in "$src"/*.crt; do
    echo "# $(basename "$f" .crt)"
    openssl x509 -in "$f" -outform PEM
  done
} > certs/web_roots.pem
echo "certs/web_roots.pem: $(grep -c 'BEGIN CERTIFICATE' certs/web_roots.pem) certificates"
