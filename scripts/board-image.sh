#!/usr/bin/env bash
# board-image.sh BUILD OUT: a bootable Debian bookworm system for a virtual
# head unit, with the launcher of BUILD installed by install-board.sh.
#   BUILD  a build for this machine (x86-64): launcher, tools, skin
#   OUT    folder that receives the links the virtual machine boots:
#            vmlinuz, initrd.img   the image's kernel and initramfs
#            root.img              its root file system (ext4, raw)
#            sd.img, usb.img       the SD card and the USB stick (FAT)
#            cmdline               the kernel command line
# Two layers, each cached under $KELO_BOARD_CACHE (default
# /var/cache/kelo-board) and named by a hash of what goes into it:
#   base-KEY     Debian's packages (mmdebstrap), the kernel and the libraries
#                and fonts the launcher uses; minutes to make, made once
#   unit-KEY     the base plus what install-board.sh stages (programs, skin,
#                service, device root); made again when any of it changes
# The card and the stick are made fresh every time (small, and a test writes
# to them). Old layers beyond the newest few are removed.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: board-image.sh BUILD OUT" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$2
cache=${KELO_BOARD_CACHE:-/var/cache/kelo-board}
mkdir -p "$cache" "$out"
for tool in mmdebstrap mkfs.ext4 debugfs mkfs.fat mcopy; do
  command -v "$tool" > /dev/null || { echo "board-image.sh: $tool is missing (scripts/deps-cross.sh installs it)" >&2; exit 1; }
done
[ -x "$build/app/launcher" ] || { echo "board-image.sh: no $build/app/launcher; build first" >&2; exit 1; }

# ---- The base: Debian's packages ------------------------------------------------
# What the launcher links (ldd of the build names the same libraries) and the
# fonts its text falls back to, as on the development machine, so that the
# panel shows what a headless shot shows.
packages=(
  systemd-sysv udev kmod linux-image-amd64
  libfreetype6 libharfbuzz0b libfontconfig1 libpng16-16 libdeflate0 libasound2 libasound2-data libicu72
  fonts-dejavu-core fonts-noto-cjk fonts-thai-tlwg
)
# The host's own package sources (the same mirror and suites it installs from).
sources=$(cat /etc/apt/sources.list.d/*.sources 2> /dev/null | grep -v "^[[:space:]]*#" || true)
# Bumped when the base's recipe below changes in a way the lists do not show.
recipe_version=1
base_key=$(printf '%s\n' "$recipe_version" "${packages[*]}" "$sources" | sha256sum | cut -c1-16)
base=$cache/base-$base_key
if [ ! -f "$base/done" ]; then
  echo "board-image: making the base system (Debian bookworm, minutes) into $base"
  start=$SECONDS
  rm -rf "$base" && mkdir -p "$base"
  printf '%s\n' "$sources" > "$base/sources"
  mmdebstrap --quiet --variant=minbase --include="$(IFS=,; echo "${packages[*]}")" \
    --customize-hook='echo kelo-unit > "$1/etc/hostname"' \
    --customize-hook='rm -rf "$1"/usr/share/doc/* "$1"/usr/share/man/* "$1"/var/cache/apt/*.bin' \
    --customize-hook='cp "$1"/boot/vmlinuz-* "'"$base"'/vmlinuz"' \
    --customize-hook='cp "$1"/boot/initrd.img-* "'"$base"'/initrd.img"' \
    bookworm "$base/root.tar" "$base/sources"
  [ -s "$base/vmlinuz" ] && [ -s "$base/initrd.img" ] || { echo "board-image.sh: no kernel in the base" >&2; exit 1; }
  echo "$((SECONDS - start))" > "$base/seconds"
  touch "$base/done"
  echo "board-image: base made in $((SECONDS - start)) s"
fi

# ---- The unit: the launcher installed on the base --------------------------------
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The card and stick are mounted straight on the device root's folders, so
# that a card pulled out leaves the folder it was mounted on (systemd unmounts
# it with its device); that folder is immutable, so nothing can be created in
# it while no card is in (the launcher's card check must fail then).
DESTDIR=$stage/root BUILD=$build HOST_BUILD=$build bash "$here/install-board.sh" /opt/kelo /data/kelo > /dev/null
# Debug information stays on the development machine.
strip --strip-debug "$stage"/root/opt/kelo/bin/*
# This unit's factory settings have the key tone on: taps click.
for record in "$stage/root/data/kelo/NFlash/APP/config.qmv" "$stage/root/data/kelo/NFlash/APP/ORGconfig.qmv"; do
  flags=$(od -An -tu1 -N1 "$record" | tr -d ' ')
  printf "\\$(printf %o $((flags | 8)))" | dd of="$record" bs=1 count=1 conv=notrunc status=none
done
# The unit's log also goes to its serial port, where a bench reads it.
mkdir -p "$stage/root/etc/systemd/journald.conf.d"
printf '[Journal]\nForwardToConsole=yes\nTTYPath=/dev/ttyS0\nMaxLevelConsole=info\n' \
  > "$stage/root/etc/systemd/journald.conf.d/serial.conf"
mkdir -p "$stage/root/etc"
# nofail: the launcher does not wait for them; the wait for their labels is long
# enough for udev under TCG.
cat > "$stage/root/etc/fstab" <<'FSTAB'
/dev/vda              /                      ext4 rw,noatime 0 1
LABEL=KELO-SD         /data/kelo/StorageCard vfat nofail,x-systemd.device-timeout=90s,flush 0 0
LABEL=KELO-USB        /data/kelo/USB         vfat nofail,x-systemd.device-timeout=90s,flush 0 0
FSTAB
# Bumped when the unit's recipe below changes in a way the staged files do not show.
unit_recipe=2
unit_key=$( (echo "$base_key" "$unit_recipe"; cd "$stage/root" && find . -type f -print0 | sort -z | xargs -0 sha256sum;
             find . -type l -printf '%p -> %l\n' | sort) | sha256sum | cut -c1-16)
unit=$cache/unit-$unit_key
if [ ! -f "$unit/done" ]; then
  echo "board-image: making the unit's root file system into $unit"
  start=$SECONDS
  rm -rf "$unit" && mkdir -p "$unit"
  tree=$stage/tree
  mkdir -p "$tree"
  tar -C "$tree" -xf "$base/root.tar"
  cp -a "$stage/root/." "$tree/"
  # Every library the programs need is in the image: a missing one would
  # only show as a unit that boots to a login prompt.
  for program in "$tree"/opt/kelo/bin/*; do
    missing=$(chroot "$tree" /lib64/ld-linux-x86-64.so.2 --list "/opt/kelo/bin/${program##*/}" 2>&1 | grep "not found" || true)
    [ -z "$missing" ] || { echo "board-image.sh: ${program##*/} needs what the base lacks: $missing" >&2; exit 1; }
  done
  # What the demo layout put on the card and the stick comes on their images;
  # under their mount points nothing may show when they are out.
  find "$tree/data/kelo/StorageCard" "$tree/data/kelo/USB" -mindepth 1 -delete
  mkfs.ext4 -q -F -L kelo-root -d "$tree" "$unit/root.img" 2G
  # EXT4_IMMUTABLE_FL added to the card's and the stick's mount points; the
  # flags they have (extents) stay, or their blocks no longer read.
  for d in StorageCard USB; do
    flags=$(debugfs -R "stat /data/kelo/$d" "$unit/root.img" 2> /dev/null | sed -n 's/.*Flags: \(0x[0-9a-f]*\).*/\1/p')
    [ -n "$flags" ] || { echo "board-image.sh: no flags of /data/kelo/$d in the image" >&2; exit 1; }
    debugfs -w -R "set_inode_field /data/kelo/$d flags $(printf '0x%x' $((flags | 0x10)))" "$unit/root.img" 2> /dev/null
  done
  rm -rf "$tree"
  echo "$((SECONDS - start))" > "$unit/seconds"
  touch "$unit/done"
  echo "board-image: unit made in $((SECONDS - start)) s"
fi
touch "$base/done" "$unit/done"  # last used: the cleanup below keeps the newest
ls -1dt "$cache"/unit-* 2> /dev/null | tail -n +4 | xargs -r rm -rf
ls -1dt "$cache"/base-* 2> /dev/null | tail -n +3 | xargs -r rm -rf

# ---- The card and the stick ---------------------------------------------------
# The card holds the demo navigation program (run from the installed tools)
# and the factory test sound; the stick a test sound.
card=$stage/card
mkdir -p "$card/Navi"
printf '#!/bin/sh\nexec /opt/kelo/bin/kelo-navi-demo "$@"\n' > "$card/Navi/Navi.exe"
cp "$stage/root/data/kelo/StorageCard/Navi/route.csv" "$card/Navi/" 2> /dev/null || true
cp "$stage/root/data/kelo/StorageCard/qmv_factory_test.wav" "$card/" 2> /dev/null || true
rm -f "$out/sd.img" "$out/usb.img"
mkfs.fat -C -n KELO-SD "$out/sd.img" 65536 > /dev/null
mcopy -i "$out/sd.img" -s "$card"/* ::
mkfs.fat -C -n KELO-USB "$out/usb.img" 65536 > /dev/null
cp "$stage/root/data/kelo/USB/qmv_factory_test1.wav" "$stage/" 2> /dev/null && mcopy -i "$out/usb.img" "$stage/qmv_factory_test1.wav" ::

ln -sf "$base/vmlinuz" "$out/vmlinuz"
ln -sf "$base/initrd.img" "$out/initrd.img"
ln -sf "$unit/root.img" "$out/root.img"
# The kernel's messages go to the serial console only: the panel shows the
# launcher (and the text console under it) alone.
# no_timer_check: under TCG on a loaded machine the kernel's check of the
# IO-APIC timer can fail and panic the boot.
echo "root=/dev/vda rw console=ttyS0 systemd.show_status=0 no_timer_check" > "$out/cmdline"
echo "board-image: $out (base $base_key, unit $unit_key)"
