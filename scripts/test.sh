#!/bin/bash
# Builds the launcher and runs every test: the Linux build, then the same tests
# under sanitizers and a short fuzzing pass (scripts/sanitize-test.sh) unless
# QUELBY_SKIP_SANITIZE=1, then the Windows executable under Wine unless
# QUELBY_SKIP_WINDOWS=1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${QUELBY_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -DQUELBY_BUILD_BENCH=OFF -DQUELBY_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
if [ "${QUELBY_SKIP_SANITIZE:-0}" != 1 ]; then
  bash "$root/scripts/sanitize-test.sh"
fi
if [ "${QUELBY_SKIP_WINDOWS:-0}" != 1 ] && [ -f "$root/scripts/windows-test.sh" ]; then
  bash "$root/scripts/windows-test.sh"
fi
