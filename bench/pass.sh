#!/bin/bash
# One whole update pass: the launcher, built for a loopback release server,
# installs a game-like release of about 200 MiB (made once by
# scripts/make-game-archive.py) from nginx over HTTPS into an empty install
# folder, next to curl + sha256sum + unzip and curl + openssl + bsdtar on the
# same archive from the same server. Prints medians of whole-process wall
# time, ratios, and the launcher's peak resident memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELBY_BENCH_BUILD:?set QUELBY_BENCH_BUILD to the build folder}"
port="${PASS_BENCH_PORT:-24643}"  # and the next one; below the ephemeral range
runs="${PASS_BENCH_RUNS:-5}"
prefix="quelbybench:"
pki="$build/pass-pki"
launcher_build="$build/pass"

[ -f "$pki/signing.pub.hex" ] || sh "$root/tests/e2e/make-pki.sh" "$pki"
# Release constants as shipped, but for the loopback server and the bench keys.
cmake -S "$root" -B "$launcher_build" -DCMAKE_BUILD_TYPE=Release \
  -DQUELBY_BUILD_TESTS=OFF -DQUELBY_BUILD_BENCH=OFF \
  -DQUELBY_RELEASE_BASE_URL="https://localhost:$port" \
  -DQUELBY_UPDATE_PUBLIC_KEY="$(cat "$pki/signing.pub.hex")" \
  -DQUELBY_RELEASE_TEXT_PREFIX="$prefix" \
  -DQUELBY_ROOT_CERTIFICATES="$pki/ca.pem" >/dev/null
cmake --build "$launcher_build" -j"$(nproc)" --target quelby >/dev/null

archive="$build/bench-data/game-archive.zip"
generator="$root/scripts/make-game-archive.py"
if [ ! -f "$archive" ] || [ "$generator" -nt "$archive" ]; then
  mkdir -p "$(dirname "$archive")"
  python3 "$generator" "$archive" >/dev/null
fi

PYTHONDONTWRITEBYTECODE=1 python3 "$root/bench/pass_bench.py" \
  --launcher "$launcher_build/launcher/quelby" --pki "$pki" --port "$port" \
  --port-setting PASS_BENCH_PORT --prefix "$prefix" \
  --game-archive "$archive" --release "$build/bench-data/pass-release.zip" \
  --work "$build" --runs "$runs"

# The Windows executable installs the same release under Wine (its time there
# means nothing). It is the end-to-end build, made for the test server's keys.
win_build="${QUELBY_WIN_BUILD:-$root/build-win}"
win_exe="$win_build/tests/e2e/quelby_e2e.exe"
if [ -f "$win_exe" ] && command -v wine >/dev/null; then
  echo "Windows executable under Wine:"
  PYTHONDONTWRITEBYTECODE=1 python3 "$root/bench/pass_bench.py" \
    --launcher "$win_exe" --pki "$win_build/tests/e2e/pki" \
    --port "$(sed -n 's/^QUELBY_E2E_PORT:STRING=//p' "$win_build/CMakeCache.txt")" \
    --port-setting "QUELBY_E2E_PORT of $win_build" \
    --prefix quelbytest: --game-archive "$archive" --release "$build/bench-data/pass-release.zip" \
    --work "$build" \
    --check-with "bash $root/scripts/windows-wine.sh $win_build/wineprefix --env LOCALAPPDATA wine"
else
  echo "Windows executable under Wine: not checked (build it with scripts/windows-test.sh --build)"
fi
