#!/bin/bash
# Reads every entry of the game-like release archive (made once by
# scripts/make-game-archive.py, shared with the installer benchmark) in memory
# with the archive reader, next to bare inflate of the same entries, and next
# to unzip and bsdtar testing the same file. Figures only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELBY_BENCH_BUILD:?set QUELBY_BENCH_BUILD to the build folder}"
bench="$build/bench/zip_bench"
runs="${ZIP_BENCH_RUNS:-5}"

archive="$build/bench-data/game-archive.zip"
generator="$root/scripts/make-game-archive.py"
if [ ! -f "$archive" ] || [ "$generator" -nt "$archive" ]; then
  mkdir -p "$(dirname "$archive")"
  python3 "$generator" "$archive" >/dev/null
fi

"$bench" "$archive" "$runs"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timed() {
  local start; start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo "$(( $(date +%s%N) - start ))" | awk '{ printf "%.4f\n", $1 / 1e9 }'
}
unzip_s="$(for _ in $(seq "$runs"); do timed unzip -tq "$archive"; done | median)"
bsdtar_s="$(for _ in $(seq "$runs"); do timed bsdtar -xOf "$archive"; done | median)"
printf "%-44s %8.3f   (whole process, from the file)\n" "unzip -tq" "$unzip_s"
printf "%-44s %8.3f   (whole process, from the file)\n" "bsdtar -xOf > /dev/null" "$bsdtar_s"
