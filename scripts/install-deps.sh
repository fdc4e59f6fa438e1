#!/bin/bash
# Installs the Debian packages that building, testing and the demo need.
# Does nothing when they are all present already.
set -euo pipefail
packages=(
  cmake g++ make pkg-config ca-certificates
  libssl-dev zlib1g-dev libdeflate-dev libidn2-dev libgtest-dev libgmock-dev
  zip unzip p7zip-full libarchive-tools python3 openssl nginx-light curl unicode-data
)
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
