#!/bin/bash
# Runs the Linux tests and the demo as a user who is not root, on the machine
# as installing its packages left it. A test or the demo that leans on root's
# rights (opening a file its mode forbids, writing where only root may) or on
# something only an earlier run as root leaves behind (a folder nginx makes
# below /var at its first start) then fails here, not on a user's first run.
# CI runs it as root, right after installing the packages and before anything
# else runs:
#
#   scripts/ordinary-user-test.sh
#
# It makes the user once (QUELBY_TEST_USER, default quelby-tester) and runs,
# with that user's rights and a plain environment:
#   1. the Linux build's ctest, in the clone's build folder (QUELBY_BUILD_DIR,
#      default build), which the user is given and which scripts/test.sh,
#      run as root afterwards, reuses;
#   2. scripts/demo.sh, in the clone's build-demo.
# When the user cannot reach the clone, both run in a copy of it in the
# user's home instead.
#
# nginx is the one program here that keeps state outside the clone, the home
# and the temporary folder: below /var/lib/nginx. Where a private mount
# namespace can be made, that folder is replaced for this script by an empty
# one owned by root, as a fresh install leaves it, so that a root run before
# this one (on a developer's machine, say) cannot lend the user its folders.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELBY_BUILD_DIR:-$root/build}"
user="${QUELBY_TEST_USER:-quelby-tester}"
jobs="$(nproc)"

if [ "$(id -u)" -ne 0 ]; then
  echo "run this as root: it makes a user and runs the tests as that user" >&2
  exit 1
fi
nginx_state=/var/lib/nginx
if [ -z "${QUELBY_FRESH_NGINX_STATE:-}" ] && [ -d "$nginx_state" ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  QUELBY_FRESH_NGINX_STATE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
if [ -n "${QUELBY_FRESH_NGINX_STATE:-}" ]; then
  mount -t tmpfs -o mode=755,uid=0,gid=0 quelby-fresh "$nginx_state"
else
  echo "no private mount namespace: $nginx_state stays as it is"
fi

id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home="$(getent passwd "$user" | cut -d: -f6)"

as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}

python="$(as_user sh -c 'command -v python3')"
if as_user test -r "$root/CMakeLists.txt" -a -x "$(dirname "$build")"; then
  # The folders become the user's own, as a user's build is: ctest writes its
  # logs and test lists there, and the test keys in them are readable by
  # their owner only.
  mkdir -p "$build" "$root/build-demo"
  chown -R "$user" "$build" "$root/build-demo"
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
echo "== the demo as $user"
as_user bash "$root/scripts/demo.sh" </dev/null
echo "== as $user: $SECONDS s"
