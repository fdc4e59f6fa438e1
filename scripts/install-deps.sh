#!/bin/bash
# Installs Debian packages with apt-get, only those not installed yet:
#
#   scripts/install-deps.sh                # what building, testing and the demo need
#   scripts/install-deps.sh PACKAGE...     # these packages instead
#
# Does nothing when they are all present already; uses sudo when not root.
set -euo pipefail
if [ $# -gt 0 ]; then
  packages=("$@")
else
  packages=(
    cmake g++ make pkg-config ca-certificates
    libssl-dev zlib1g-dev libdeflate-dev libidn2-dev libgtest-dev libgmock-dev
    zip unzip p7zip-full libarchive-tools python3 openssl nginx-light curl unicode-data
  )
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
