#!/bin/bash
# Downloads a 200 MiB body over HTTPS from nginx on loopback, with the release
# client (into memory as the update pass reads an archive, and through one
# reused buffer) and with `curl -o /dev/null`, in turn. Prints medians of
# whole-process wall time as MB/s and the ratio to curl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELBY_BENCH_BUILD:?set QUELBY_BENCH_BUILD to the build folder}"
pki="$build/https-pki"
[ -f "$pki/ca.pem" ] || sh "$root/tests/e2e/make-pki.sh" "$pki"
PYTHONDONTWRITEBYTECODE=1 python3 "$root/bench/https_bench.py" \
  --bench "$build/bench/http_bench" --pki "$pki" --port "${HTTPS_BENCH_PORT:-24743}" \
  --port-setting HTTPS_BENCH_PORT \
  --work "$build" --runs "${HTTPS_BENCH_RUNS:-5}"
