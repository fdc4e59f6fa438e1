#!/usr/bin/env bash
# Cross-builds the Windows executable and its tests with mingw-w64 and runs the tests
# under Wine. One command, non-zero on any failure:
#
#   bash scripts/windows-test.sh            # toolchain, libraries, build, tests
#   bash scripts/windows-test.sh --build    # stop after the build
#
# Settings (environment):
#   QUELBY_WIN_BUILD   build folder            (default: <clone>/build-win)
#   QUELBY_WIN_CACHE   mingw library cache     (default: /var/cache/quelby-mingw as root,
#                      else ${XDG_CACHE_HOME:-~/.cache}/quelby-mingw)
#   QUELBY_WIN_JOBS    parallel jobs           (default: processors, at most 8)
#   QUELBY_WIN_TESTS   ctest -R filter         (default: every test)
set -euo pipefail

clone=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUELBY_WIN_BUILD:-$clone/build-win}
if (($(id -u) == 0)); then
  default_cache=/var/cache/quelby-mingw
else
  default_cache=${XDG_CACHE_HOME:-$HOME/.cache}/quelby-mingw
fi
cache=${QUELBY_WIN_CACHE:-$default_cache}
jobs=${QUELBY_WIN_JOBS:-$(nproc)}
((jobs > 8)) && jobs=8
triple=x86_64-w64-mingw32
build_only=false
[[ ${1:-} == --build ]] && build_only=true

say() { printf '== %s\n' "$*" >&2; }

install_toolchain() {
  bash "$clone/scripts/install-deps.sh"
  bash "$clone/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix wine64 wine \
    libz-mingw-w64-dev perl
}

# A cache entry is built in a temporary folder beside its final place and renamed into
# place only when complete, so an interrupted build never leaves a half entry behind.
# Arguments: final folder, build function (called with the temporary folder).
cache_entry() {
  local final=$1 build_fn=$2
  if [[ -f $final/.complete ]]; then
    say "reusing $final"
    return
  fi
  mkdir -p "$(dirname "$final")"
  local temporary
  temporary=$(mktemp -d "$final.tmp.XXXXXX")
  "$build_fn" "$temporary"
  touch "$temporary/.complete"
  rm -rf "$final"
  mv -T "$temporary" "$final"
}

compiler_version() {
  dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null ||
    $triple-gcc-posix -dumpfullversion
}

key_of() { printf '%s' "$*" | sha256sum | cut -c1-16; }

# The upstream version of Debian binary package $1: no epoch, no Debian revision.
upstream_version() {
  apt-cache show --no-all-versions "$1" 2>/dev/null |
    sed -n 's/^Version: \([0-9]*:\)\{0,1\}\([^-]*\).*/\2/p' | head -n1
}

# OpenSSL and libdeflate are not packaged for mingw: build Debian's source packages
# once per machine.
openssl_options=(mingw64 no-shared no-tests "--cross-compile-prefix=$triple-" CC=gcc-posix
  "--openssldir=C:/Program Files/Common Files/SSL")
openssl_version=$(upstream_version libssl-dev)
openssl_tarball=openssl_${openssl_version}.orig.tar.gz
libdeflate_version=$(upstream_version libdeflate-dev)
libdeflate_tarball=libdeflate_${libdeflate_version}.orig.tar.gz

# Puts the upstream tarball of source package $1 in $cache/src (unless $2, the name
# expected, is there already) and prints the name it arrived under. apt-get source
# needs deb-src lists; they live in a private lists folder so that the system's
# binary package lists stay untouched.
fetch_source() {
  local package=$1 expected=$2 sources=$cache/src
  if [[ -f $sources/$expected ]]; then
    echo "$expected"
    return
  fi
  say "fetching the source of $package"
  local apt_dir
  apt_dir=$(mktemp -d)
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/cache/archives/partial" "$sources"
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$apt_dir/parts/src.sources"
  fi
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/parts/src.list"
  fi
  local apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_options[@]}" update -qq >&2
  # One file of the security pool may be missing and make this exit non-zero; the
  # upstream tarball, the only file needed, still arrives.
  (cd "$apt_dir" && apt-get "${apt_options[@]}" source --download-only "$package" >/dev/null 2>&1) ||
    true
  local fetched
  fetched=$(cd "$apt_dir" && ls "${package}"_*.orig.tar.gz 2>/dev/null | head -n1)
  [[ -n $fetched ]] || { say "the source of $package did not arrive"; exit 1; }
  mv "$apt_dir/$fetched" "$sources/$fetched.part"
  mv "$sources/$fetched.part" "$sources/$fetched"
  rm -rf "$apt_dir"
  echo "$fetched"
}

build_openssl() {
  local destination=$1 work
  work=$(mktemp -d)
  tar -xzf "$cache/src/$openssl_tarball" -C "$work"
  local source_dir
  source_dir=$(echo "$work"/openssl-*)
  mkdir "$work/build"
  say "building OpenSSL ${openssl_version} for mingw (a few minutes)"
  (cd "$work/build" &&
    "$source_dir/Configure" "${openssl_options[@]}" --prefix="$openssl_prefix" --libdir=lib >/dev/null &&
    make -s -j"$jobs" build_libs >/dev/null &&
    make -s install_dev DESTDIR="$work/stage" >/dev/null)
  cp -a "$work/stage$openssl_prefix/." "$destination/"
  rm -rf "$work"
}

build_libdeflate() {
  local destination=$1 work
  work=$(mktemp -d)
  tar -xzf "$cache/src/$libdeflate_tarball" -C "$work"
  say "building libdeflate ${libdeflate_version} for mingw"
  (cd "$work"/libdeflate-* &&
    make -s -j"$jobs" CC=$triple-gcc-posix AR=$triple-ar libdeflatestatic.lib >/dev/null &&
    mkdir -p "$destination/include" "$destination/lib" &&
    cp libdeflate.h "$destination/include/" &&
    cp libdeflatestatic.lib "$destination/lib/libdeflate.a")
  rm -rf "$work"
}

build_googletest() {
  local destination=$1 work
  work=$(mktemp -d)
  say "building GoogleTest for mingw"
  cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$clone/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$googletest_prefix" \
    -Dgtest_disable_pthreads=ON >/dev/null
  cmake --build "$work" -j"$jobs" >/dev/null
  DESTDIR="$work/stage" cmake --install "$work" >/dev/null
  cp -a "$work/stage$googletest_prefix/." "$destination/"
  rm -rf "$work"
}

wine_prefix=$build/wineprefix
in_wine() { bash "$clone/scripts/windows-wine.sh" "$wine_prefix" "$@"; }

start_wine() {
  if [[ ! -f $wine_prefix/system.reg ]]; then
    say "creating the Wine prefix"
    in_wine wineboot -i >/dev/null 2>&1
    in_wine wineserver -w
  fi
  # A persistent server whose helper processes start with /dev/null as their handles:
  # without it every wine run whose output goes to a pipe waits for those helpers.
  # A server left from an earlier run of this prefix would refuse the start.
  in_wine wineserver -k 2>/dev/null || true
  in_wine wineserver -w
  in_wine wineserver -p
  in_wine wine cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wine() { in_wine wineserver -k 2>/dev/null || true; }

install_toolchain

compiler=$(compiler_version)
openssl_key=$(key_of "$openssl_tarball" "$compiler" "${openssl_options[*]}")
openssl_prefix=$cache/openssl-$openssl_version-$openssl_key
if [[ ! -f $openssl_prefix/.complete ]]; then
  openssl_tarball=$(fetch_source openssl "$openssl_tarball")
  openssl_key=$(key_of "$openssl_tarball" "$compiler" "${openssl_options[*]}")
  openssl_prefix=$cache/openssl-${openssl_tarball#openssl_}
  openssl_prefix=${openssl_prefix%.orig.tar.gz}-$openssl_key
fi
cache_entry "$openssl_prefix" build_openssl

libdeflate_prefix=$cache/libdeflate-$libdeflate_version-$(key_of "$libdeflate_tarball" "$compiler")
if [[ ! -f $libdeflate_prefix/.complete ]]; then
  libdeflate_tarball=$(fetch_source libdeflate "$libdeflate_tarball")
fi
cache_entry "$libdeflate_prefix" build_libdeflate

googletest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
googletest_prefix=$cache/googletest-$(key_of "$googletest_version" "$compiler" \
  "$(sha256sum <"$clone/cmake/mingw-w64.cmake")")
cache_entry "$googletest_prefix" build_googletest

say "configuring $build"
cmake -S "$clone" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$clone/cmake/mingw-w64.cmake" \
  -DQUELBY_MINGW_PREFIXES="$openssl_prefix;$libdeflate_prefix;$googletest_prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="bash;$clone/scripts/windows-wine.sh;$wine_prefix;wine" -DQUELBY_BUILD_BENCH=OFF \
  -DQUELBY_WARNINGS_AS_ERRORS=ON >/dev/null

say "building"
cmake --build "$build" -j"$jobs"
$build_only && exit 0

trap stop_wine EXIT
start_wine
say "testing under Wine"
# The end-to-end tests run the launcher through Wine, with their own install folder.
export QUELBY_E2E_RUNNER="bash $clone/scripts/windows-wine.sh $wine_prefix --env LOCALAPPDATA wine"
# A test that hangs (a read that never ends) fails after this many seconds.
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 \
  ${QUELBY_WIN_TESTS:+-R "$QUELBY_WIN_TESTS"}
