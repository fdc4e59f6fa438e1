#!/bin/bash
# Builds the benchmark programs and runs each bench/*.sh script in turn; each
# prints a table of medians and ratios. Figures only: nothing here fails on
# speed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELBY_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELBY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
export QUELBY_BENCH_BUILD="$build"
for script in "$root"/bench/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  if [ $# -gt 0 ] && [[ " $* " != *" $(basename "$script" .sh) "* ]]; then continue; fi
  echo "== $(basename "$script" .sh)"
  bash "$script"
done
