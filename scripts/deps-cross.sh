#!/usr/bin/env bash
# Installs the Debian cross compilers for boards (arm64, armhf), qemu-user to
# run arm64 programs here, and the arm64 libraries of the project through
# multiarch; only what is missing. ./test runs its arm64 stage when the arm64
# compiler is there.
set -euo pipefail
sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 "$@"; }
pkgs=(
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  libfreetype-dev:arm64 libharfbuzz-dev:arm64 libfontconfig-dev:arm64 libsdl2-dev:arm64
  libpng-dev:arm64 libdeflate-dev:arm64 libasound2-dev:arm64 libicu-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
