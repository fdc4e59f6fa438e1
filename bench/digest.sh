#!/bin/bash
# The archive digest of 200 MiB next to sha256sum of the same file, run in
# turn in one session. Prints medians over several runs: whole-process wall
# seconds for both commands, and digest_bench's own rate for the hash alone.
set -euo pipefail
build="${QUELBY_BENCH_BUILD:?set QUELBY_BENCH_BUILD to the build folder}"
bench="$build/bench/digest_bench"
runs="${DIGEST_BENCH_RUNS:-7}"
size=209715200

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
archive="$work/archive.bin"
head -c "$size" /dev/urandom >"$archive"
expected="$(sha256sum "$archive" | cut -c1-64)"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds_since() { echo "$(( $(date +%s%N) - $1 ))" | awk '{ printf "%.4f\n", $1 / 1e9 }'; }

: >"$work/bench_wall"; : >"$work/bench_rate"; : >"$work/sum_wall"
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  line="$("$bench" "$archive" "$expected")"
  seconds_since "$start" >>"$work/bench_wall"
  case "$line" in
    *"matches: yes") ;;
    *) echo "digest_bench disagrees with sha256sum: $line" >&2; exit 1 ;;
  esac
  echo "$line" | sed -E 's/.*, ([0-9.]+) MB\/s.*/\1/' >>"$work/bench_rate"

  start=$(date +%s%N)
  sha256sum "$archive" >/dev/null
  seconds_since "$start" >>"$work/sum_wall"
done

bench_wall="$(median <"$work/bench_wall")"
bench_rate="$(median <"$work/bench_rate")"
sum_wall="$(median <"$work/sum_wall")"
awk -v bw="$bench_wall" -v br="$bench_rate" -v sw="$sum_wall" -v n="$runs" -v size="$size" 'BEGIN {
  printf "%-42s %14s %10s\n", "200 MiB, median of " n " runs", "wall s", "MB/s"
  printf "%-42s %14s %10.1f\n", "digest_bench, hash alone", "", br
  printf "%-42s %14.4f %10.1f\n", "digest_bench, whole process (file loaded)", bw, size / bw / 1e6
  printf "%-42s %14.4f %10.1f\n", "sha256sum, whole process", sw, size / sw / 1e6
  printf "%-42s %14.2f\n", "ratio whole process (digest/sha256sum)", bw / sw
  printf "%-42s %14.2f\n", "ratio hash alone vs sha256sum (rate)", br / (size / sw / 1e6)
}'
