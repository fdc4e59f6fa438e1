#!/bin/bash
# The installer over a game-like release archive of about 200 MiB (made once by
# scripts/make-game-archive.py) next to unzip and bsdtar unpacking the same
# archive, in turn, in one session. Each run starts from an empty folder with
# the disk's dirty pages flushed. Prints medians of whole-process wall and CPU
# seconds, the installer's own time for the install alone, and its peak
# resident memory. Needs /usr/bin/time (Debian package "time").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELBY_BENCH_BUILD:?set QUELBY_BENCH_BUILD to the build folder}"
bench="$build/bench/install_bench"
runs="${INSTALL_BENCH_RUNS:-5}"
if [ ! -x /usr/bin/time ]; then
  echo "install.sh needs /usr/bin/time (apt-get install time)" >&2
  exit 1
fi

archive="$build/bench-data/game-archive.zip"
generator="$root/scripts/make-game-archive.py"
if [ ! -f "$archive" ] || [ "$generator" -nt "$archive" ]; then
  mkdir -p "$(dirname "$archive")"
  python3 "$generator" "$archive" >/dev/null
fi

work="$(mktemp -d "$build/install-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs one unpacking command into the fresh folder $work/<name> and records its
# wall seconds, CPU seconds and peak resident KiB.
timed() {
  local name="$1"; shift
  rm -rf "${work:?}/$name"; mkdir -p "$work/$name"; sync
  local start; start=$(date +%s%N)
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >"$work/output"
  echo "$(( $(date +%s%N) - start ))" | awk '{ printf "%.4f\n", $1 / 1e9 }' >>"$work/$name.wall"
  awk '{ print $1 + $2 >> cpu; print $3 >> peak }' cpu="$work/$name.cpu" peak="$work/$name.peak" \
    "$work/time"
}

for _ in $(seq "$runs"); do
  timed installer "$bench" "$archive" "$work/installer/game"
  sed -E 's/^install ([0-9.]+) s$/\1/' "$work/output" >>"$work/own"
  timed unzip unzip -o -q "$archive" -d "$work/unzip"
  timed bsdtar bsdtar -xf "$archive" -C "$work/bsdtar"
done

# The installed tree must be what bsdtar unpacked below the top-level folder.
rm "$work/installer/game/build.txt"
if ! diff -r "$work/installer/game" "$work/bsdtar"/*/ >/dev/null; then
  echo "install_bench installed a different tree than bsdtar unpacked" >&2
  exit 1
fi

read -r files unpacked largest < <(python3 -c '
import sys, zipfile
infos = [i for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()]
print(len(infos), sum(i.file_size for i in infos), max(i.file_size for i in infos))' "$archive")
packed="$(stat -c %s "$archive")"

row() { echo "$1 $(median <"$work/$2.wall") $(median <"$work/$2.cpu")"; }
{
  row install_bench installer
  row unzip unzip
  row bsdtar bsdtar
  echo "own $(median <"$work/own")"
  echo "peak $(median <"$work/installer.peak")"
} | awk -v n="$runs" -v files="$files" -v packed="$packed" -v unpacked="$unpacked" \
    -v largest="$largest" '
  { wall[$1] = $2; cpu[$1] = $3 }
  END {
    mib = 1048576
    printf "archive: %d files, %.1f MiB packed, %.1f MiB unpacked, largest entry %.1f MiB\n",
      files, packed / mib, unpacked / mib, largest / mib
    printf "%-38s %9s %9s %11s\n", "median of " n " runs, empty folder", "wall s", "cpu s",
      "wall/bsdtar"
    printf "%-38s %9.3f %9.2f %11.2f\n", "install_bench, whole process", wall["install_bench"],
      cpu["install_bench"], wall["install_bench"] / wall["bsdtar"]
    printf "%-38s %9.3f %9s %11.2f\n", "install_bench, install alone", wall["own"], "",
      wall["own"] / wall["bsdtar"]
    printf "%-38s %9.3f %9.2f %11.2f\n", "unzip -o -q", wall["unzip"], cpu["unzip"],
      wall["unzip"] / wall["bsdtar"]
    printf "%-38s %9.3f %9.2f %11.2f\n", "bsdtar -xf", wall["bsdtar"], cpu["bsdtar"], 1
    printf "install_bench peak RSS: %.1f MiB (archive + largest entry: %.1f MiB)\n",
      wall["peak"] / 1024, (packed + largest) / mib
  }'
