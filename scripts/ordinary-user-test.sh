#!/bin/bash
# Runs the Linux build's ctest once more as a user who is not root, so that a
# test leaning on root's rights (opening a file its mode forbids, writing where
# only root may) fails here and not on a user's machine. CI runs it as root
# after scripts/test.sh:
#
#   scripts/ordinary-user-test.sh
#
# It makes the user once (QUELBY_TEST_USER, default quelby-tester) and runs the
# tests with that user's rights and a plain environment. The build that
# scripts/test.sh made (QUELBY_BUILD_DIR, default build) is handed to the user
# and reused when the user can reach the clone; else a copy of the clone is
# built in the user's home.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELBY_BUILD_DIR:-$root/build}"
user="${QUELBY_TEST_USER:-quelby-tester}"
jobs="$(nproc)"

if [ "$(id -u)" -ne 0 ]; then
  echo "run this as root: it makes a user and runs the tests as that user" >&2
  exit 1
fi
id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home="$(getent passwd "$user" | cut -d: -f6)"

as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}

python="$(as_user sh -c 'command -v python3')"
if as_user test -r "$root/CMakeLists.txt" -a -x "$(dirname "$build")"; then
  # The folder becomes the user's own, as a user's build is: ctest writes its
  # logs and test lists there, and the test keys in it are readable by their
  # owner only.
  chown -R "$user" "$build"
else
  echo "$user cannot reach $build; building a copy of the clone in $home"
  copy="$home/quelby"
  rm -rf "$copy"
  as_user mkdir "$copy"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard) |
    tar -C "$root" --null -T - -cf - | as_user tar -C "$copy" -xf -
  root="$copy"
  build="$copy/build"
fi
# The build may name an interpreter below root's home (a version manager's);
# the end-to-end test must start one the user can run.
as_user cmake -S "$root" -B "$build" -DQUELBY_BUILD_BENCH=OFF -DQUELBY_WARNINGS_AS_ERRORS=ON \
  -DPython3_EXECUTABLE="$python" >/dev/null
as_user cmake --build "$build" -j"$jobs"
echo "== the Linux tests as $user"
as_user ctest --test-dir "$build" -j"$jobs" --output-on-failure
