#!/usr/bin/env bash
# Installs the Debian cross compilers for boards (arm64, armhf), qemu-user to
# run their programs here, the project's libraries for both through multiarch,
# and what the booted virtual unit needs (mmdebstrap, qemu-system-x86, the
# FAT and ext4 image tools); only what is missing. ./test runs its arm64 and
# armhf stages when their compilers are there.
set -euo pipefail
sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 "$@"; }
pkgs=(
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user gdb-multiarch
  mmdebstrap qemu-system-x86 dosfstools mtools e2fsprogs
)
for arch in arm64 armhf; do
  pkgs+=(
    libfreetype-dev:$arch libharfbuzz-dev:$arch libfontconfig-dev:$arch libsdl2-dev:$arch
    libpng-dev:$arch libdeflate-dev:$arch libasound2-dev:$arch libicu-dev:$arch
    libgtest-dev:$arch libgmock-dev:$arch
  )
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
for arch in arm64 armhf; do
  dpkg --print-foreign-architectures | grep -qx $arch || $sudo dpkg --add-architecture $arch
done
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
