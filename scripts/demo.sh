#!/bin/bash
# Builds the launcher against a local demo release server (a demo CA, a demo
# signing key, https://localhost:PORT), serves two builds of a demo game with
# nginx on loopback, and runs the launcher so it installs, then updates, the
# game. Everything stays under build-demo/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
echo "[demo] checking the Debian packages it needs (installing the missing ones may take minutes)"
"$root/scripts/install-deps.sh"
work="$root/build-demo"
port="${QUELBY_DEMO_PORT:-24543}"  # and the next one; below the ephemeral range
prefix="quelbydemo:"
if [ ! -f "$work/pki/signing.pub.hex" ]; then
  echo "[demo] making a demo CA, server certificate and release signing key"
  sh "$root/tests/e2e/make-pki.sh" "$work/pki"
fi
echo "[demo] configuring and building the launcher for https://localhost:$port"
cmake -S "$root" -B "$work/build" -DQUELBY_BUILD_TESTS=OFF -DQUELBY_BUILD_BENCH=OFF \
  -DQUELBY_RELEASE_BASE_URL="https://localhost:$port" \
  -DQUELBY_UPDATE_PUBLIC_KEY="$(cat "$work/pki/signing.pub.hex")" \
  -DQUELBY_RELEASE_TEXT_PREFIX="$prefix" \
  -DQUELBY_ROOT_CERTIFICATES="$work/pki/ca.pem" >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target quelby
PYTHONDONTWRITEBYTECODE=1 python3 "$root/tests/e2e/demo.py" --launcher "$work/build/launcher/quelby" \
  --pki "$work/pki" --port "$port" --prefix "$prefix" --folder "$work/run"
