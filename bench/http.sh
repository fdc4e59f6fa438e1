#!/bin/bash
# Downloads a 200 MiB body over plain HTTP from a local server, with the
# release client (as the update pass reads an archive, into memory; and
# through one reused buffer, as curl writing to /dev/null does) and with
# `curl -o /dev/null`, in turn, from the same server in one session. Prints
# medians of whole-process wall time as MB/s, the client's own download time,
# and the ratio to curl; then the time to fill a fresh 200 MiB buffer, the
# floor of any download into memory.
set -euo pipefail
build="${QUELBY_BENCH_BUILD:?set QUELBY_BENCH_BUILD to the build folder}"
bench="$build/bench/http_bench"
runs="${HTTP_BENCH_RUNS:-5}"
size=209715200

work="$(mktemp -d)"
exec 3> >("$bench" serve "$size" >"$work/port")
trap 'exec 3>&-; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/release/game.zip"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs one download command and appends its wall seconds to a file.
timed() {
  local out="$1"; shift
  local start; start=$(date +%s%N)
  "$@" >"$work/last-output"
  echo "$(( $(date +%s%N) - start ))" | awk '{ printf "%.4f\n", $1 / 1e9 }' >>"$work/$out"
}

: >"$work/client"; : >"$work/own"; : >"$work/drain"; : >"$work/curl"; : >"$work/touch"
for _ in $(seq "$runs"); do
  timed client "$bench" fetch "$url"
  read -r _ seconds _ bytes _ <"$work/last-output"
  if [ "$bytes" != "$size" ]; then
    echo "http_bench fetched $bytes bytes, not $size" >&2
    exit 1
  fi
  echo "$seconds" >>"$work/own"
  timed drain "$bench" drain "$url"
  timed curl curl -s -o /dev/null "$url"
  "$bench" touch "$size" | awk '{ print $2 }' >>"$work/touch"
done

awk -v n="$runs" -v size="$size" -v client="$(median <"$work/client")" \
    -v own="$(median <"$work/own")" -v curl="$(median <"$work/curl")" \
    -v touch="$(median <"$work/touch")" -v drain="$(median <"$work/drain")" 'BEGIN {
  printf "body: %.0f MiB over plain HTTP on 127.0.0.1\n", size / 1048576
  printf "%-40s %10s %10s %12s\n", "median of " n " runs", "wall s", "MB/s", "vs curl"
  printf "%-40s %10.4f %10.1f %12.2f\n", "http_bench fetch, whole process", client, size / client / 1e6, client / curl
  printf "%-40s %10.4f %10.1f %12.2f\n", "http_bench fetch, download alone", own, size / own / 1e6, own / curl
  printf "%-40s %10.4f %10.1f %12.2f\n", "http_bench drain, reused buffer", drain, size / drain / 1e6, drain / curl
  printf "%-40s %10.4f %10.1f %12.2f\n", "curl -s -o /dev/null", curl, size / curl / 1e6, 1
  printf "%-40s %10.4f %10.1f %12.2f\n", "fresh 200 MiB buffer filled, no socket", touch, size / touch / 1e6, touch / curl
}'
