#!/bin/bash
# Runs the Linux tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc), then every libFuzzer target in fuzz/ (clang)
# for a short while. Any sanitizer report or fuzzer finding fails the script.
#
# Stages:
#   1. build with -DQUELBY_SANITIZE=ON into build-asan and run ctest; leaks
#      are checked too when LeakSanitizer works on this machine (a probe
#      decides; without it the e2e test is left out, see below);
#   2. build the fuzz targets with -DQUELBY_BUILD_FUZZ=ON -DQUELBY_SANITIZE=ON
#      (-fsanitize=fuzzer,address,undefined) into build-fuzz;
#   3. for each target: replay every input of fuzz/corpus/<target>/ once, then
#      fuzz for QUELBY_FUZZ_SECONDS (30) over a copy of that corpus, so the
#      committed corpus never grows here. Targets run side by side, one per core.
#
# A finding: the script prints the path of the input that set it off (under
# build-fuzz/fuzz-run/<target>/artifacts/) and the fuzzer's report. Reproduce
# it with
#   build-fuzz/fuzz/fuzz_<target> <input>
# fix the fault at its root, and keep the input as a regression case:
#   cp <input> fuzz/corpus/<target>/$(sha1sum <input> | cut -c1-40)
# Every later run replays it (stage 3). Inputs that only add coverage are not
# committed; to refresh the seeds from the unit tests run fuzz/make-corpus.py.
#
# Environment:
#   QUELBY_ASAN_BUILD_DIR, QUELBY_FUZZ_BUILD_DIR  build folders
#                                      (default build-asan, build-fuzz)
#   QUELBY_FUZZ_SECONDS=30             fuzzing time per target
#   QUELBY_SKIP_FUZZ=1                 stop after the sanitized ctest
# scripts/test.sh runs this after the Linux tests unless QUELBY_SKIP_SANITIZE=1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
asan_build="${QUELBY_ASAN_BUILD_DIR:-$root/build-asan}"
fuzz_build="${QUELBY_FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzz_seconds="${QUELBY_FUZZ_SECONDS:-30}"
jobs="$(nproc)"
targets=(manifest http_response url zip_archive)

"$root/scripts/install-deps.sh"
# clang with libFuzzer, and llvm-symbolizer for readable stacks.
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev llvm

# Prints how long the stage before took, then the next stage's name.
stage_name=""
stage_start=$SECONDS
stage() {
  [ -n "$stage_name" ] && echo "== $stage_name: $((SECONDS - stage_start)) s"
  stage_name="$1"
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

# LeakSanitizer stops the world with ptrace, which some containers forbid; it
# then fails every program at exit. A leaking probe shows whether it works.
mkdir -p "$asan_build"
cat >"$asan_build/leak-probe.c" <<'EOF'
#include <stdlib.h>
void* volatile p;
int main(void) { p = malloc(7); p = 0; return 0; }
EOF
gcc -fsanitize=address -g "$asan_build/leak-probe.c" -o "$asan_build/leak-probe"
probe="$(ASAN_OPTIONS=detect_leaks=1 "$asan_build/leak-probe" 2>&1 || true)"
if grep -q "LeakSanitizer: detected memory leaks" <<<"$probe"; then
  detect_leaks=1
else
  detect_leaks=0
  echo "LeakSanitizer does not work here; leaks are not checked"
fi

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=$detect_leaks:\
detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:\
strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="exitcode=23"

stage "building the tests with AddressSanitizer and UndefinedBehaviorSanitizer"
# Debug: a third of the build time at -O2, and the tests run about as fast.
cmake -S "$root" -B "$asan_build" -DCMAKE_BUILD_TYPE=Debug -DQUELBY_BUILD_BENCH=OFF \
  -DQUELBY_SANITIZE=ON >/dev/null
cmake --build "$asan_build" -j"$jobs"
stage "running the tests under the sanitizers"
exclude=()
if [ "$detect_leaks" = 0 ]; then
  # The e2e test starts the launcher with a cleared environment, so
  # ASAN_OPTIONS cannot reach it and LeakSanitizer's default stays on.
  echo "leaving out e2e: it cannot turn off LeakSanitizer in the launcher it starts"
  exclude=(-E '^e2e$')
fi
ctest --test-dir "$asan_build" -j"$jobs" --output-on-failure "${exclude[@]}"

if [ "${QUELBY_SKIP_FUZZ:-0}" = 1 ]; then
  stage ""
  exit 0
fi

stage "building the fuzz targets with clang"
cmake -S "$root" -B "$fuzz_build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUELBY_BUILD_FUZZ=ON -DQUELBY_SANITIZE=ON -DQUELBY_BUILD_TESTS=OFF \
  -DQUELBY_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

stage "replaying the corpus and fuzzing each target for ${fuzz_seconds} s"
fuzz_options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -detect_leaks="$detect_leaks"
              -print_final_stats=1)
# One target: replay the committed inputs, then fuzz a copy of them. Output
# goes to the target's log; the status file says whether all went clean.
fuzz_target() {
  local target="$1" binary="$fuzz_build/fuzz/fuzz_$1" work="$fuzz_build/fuzz-run/$1"
  local corpus="$root/fuzz/corpus/$target" dict=()
  [ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
  echo "-- replaying $(find "$corpus" -type f | wc -l) committed inputs"
  # Files rather than the folder: nothing is ever written next to them.
  find "$corpus" -type f -print0 | xargs -0 "$binary" "${fuzz_options[@]}" \
    -artifact_prefix="$work/artifacts/" || return 1
  cp "$corpus"/* "$work/corpus/" || return 1
  echo "-- fuzzing for ${fuzz_seconds} s"
  "$binary" "${fuzz_options[@]}" "${dict[@]}" -max_total_time="$fuzz_seconds" \
    -artifact_prefix="$work/artifacts/" "$work/corpus"
}

running=0
for target in "${targets[@]}"; do
  work="$fuzz_build/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    status=0
    fuzz_target "$target" >"$work/log" 2>&1 || status=$?
    echo "$status" >"$work/status"
  ) &
  running=$((running + 1))
done
wait
failed=0
for target in "${targets[@]}"; do
  work="$fuzz_build/fuzz-run/$target"
  if [ "$(cat "$work/status" 2>/dev/null)" = 0 ] && [ -z "$(ls -A "$work/artifacts")" ]; then
    runs="$(grep -o 'number_of_executed_units: *[0-9]*' "$work/log" | tail -1 | grep -o '[0-9]*$' \
            || true)"
    echo "fuzz_$target: clean, ${runs:-?} runs"
  else
    failed=1
    echo "fuzz_$target: FINDING; the end of its log ($work/log):"
    grep -vE '^(Running: |Executed |#[0-9]+\s)' "$work/log" | tail -n 80
    inputs=("$work/artifacts"/*)
    # A committed input that fails on replay leaves no artifact: it is the
    # last one the replay started.
    [ -e "${inputs[0]}" ] \
      || mapfile -t inputs < <(grep -o '^Running: .*' "$work/log" | tail -1 | cut -c10-)
    for input in "${inputs[@]}"; do
      echo "fuzz_$target: input that set it off: $input"
    done
  fi
done
stage ""
exit "$failed"
