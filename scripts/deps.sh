#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  mold  # links the tests' many programs in a third of the time
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libdeflate-dev libfreetype-dev libharfbuzz-dev libfontconfig-dev
  libicu-dev  # line breaking by the Unicode rules, with the Thai dictionary
  libsdl2-dev libpng-dev libpixman-1-dev libpugixml-dev libasound2-dev
  fonts-dejavu-core fonts-noto-cjk fonts-thai-tlwg
  librsvg2-dev iso-flags-svg fonts-material-design-icons-iconfont
  xvfb xauth
  xdotool  # the mouse in the SDL window under xvfb-run (scripts/gallery.sh --mouse)
  fusefat dosfstools  # FAT images of the card and stick (map update end-to-end tests, bench_mapupdate)
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
