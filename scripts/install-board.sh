#!/usr/bin/env bash
# install-board.sh PREFIX ROOT: installs the launcher on a board.
#   PREFIX  where the programs go (PREFIX/bin, PREFIX/lib/kelo)
#   ROOT    the device root on the board (its data partition, e.g. /data/kelo)
# Environment:
#   BUILD       the (cross-)build folder to take the programs from (default build)
#   HOST_BUILD  a build for this machine, whose kelo-device lays out a new
#               device root (default build)
#   DESTDIR     staging folder: everything lands under it (for an image)
#   SYSTEMD_DIR where the unit goes (default /etc/systemd/system)
#   FLASH_MOUNT DATA_MOUNT SD_MOUNT USB_MOUNT
#               the board's mount points, written into a new device.ini
# An existing device.ini and the device's files are kept; programs and the
# unit are replaced. The unit is enabled: in the staged tree with DESTDIR,
# else on a running systemd.
set -euo pipefail
if [ $# -ne 2 ] || [ "${1:-}" = "--help" ]; then
  echo "usage: install-board.sh PREFIX ROOT (see the comment at the top for the environment)" >&2
  [ "${1:-}" = "--help" ] && exit 0 || exit 2
fi
prefix=$1 root=$2
case $prefix$root in *'@'*|*'|'*) echo "install-board.sh: PREFIX and ROOT may not contain @ or |" >&2; exit 2;; esac
case $prefix in /*) ;; *) echo "install-board.sh: PREFIX must be an absolute path" >&2; exit 2;; esac
case $root in /*) ;; *) echo "install-board.sh: ROOT must be an absolute path" >&2; exit 2;; esac
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-build}
host_build=${HOST_BUILD:-build}
dest=${DESTDIR:-}
systemd_dir=${SYSTEMD_DIR:-/etc/systemd/system}
[ -x "$build/app/launcher" ] || { echo "install-board.sh: no $build/app/launcher; build first" >&2; exit 1; }

install -d "$dest$prefix/bin" "$dest$prefix/lib/kelo" "$dest$systemd_dir"
install -m 755 "$build/app/launcher" "$dest$prefix/bin/"
for tool in "$build"/tools/kelo-*; do
  [ -f "$tool" ] && [ -x "$tool" ] && install -m 755 "$tool" "$dest$prefix/bin/"
done
install -m 755 "$here/board/board-mounts.sh" "$dest$prefix/lib/kelo/board-mounts"
sed -e "s|@PREFIX@|$prefix|g" -e "s|@ROOT@|$root|g" "$here/board/kelo-launcher.service.in" \
  > "$dest$systemd_dir/kelo-launcher.service"

if [ ! -f "$dest$root/device.ini" ]; then
  # A new device: the demo layout (program folder with its skin, settings,
  # folders of each partition), then the board's own configuration.
  # The skin is the same on every processor: the host build's, when built.
  skin=()
  [ -f "$host_build/skin/Wnd.pack" ] && skin=(--built-skin "$host_build/skin")
  "$host_build/tools/kelo-device" init --device-root "$dest$root" "${skin[@]}"
  # The demo's navigation program runs the installed demo (the layout points
  # it at the build it came from).
  if [ -x "$dest$prefix/bin/kelo-navi-demo" ]; then
    for navi in "$dest$root/StorageCard/Navi/Navi.exe" "$dest$root/USB/Navi/Navi.exe"; do
      [ -f "$navi" ] && printf '#!/bin/sh\n# Demo navigation program of the device.\nexec %s "$@"\n' \
        "$prefix/bin/kelo-navi-demo" > "$navi"
    done
  fi
  cat >> "$dest$root/device.ini" <<INI

# ---- This board (install-board.sh); later lines win over the ones above. ----
display=fbdev
fb=/dev/fb0
# Touch device; empty: the first one with absolute X/Y and a touch button.
touch=
controls=board
# ALSA: the mixer element the volume moves, its card, the output for sounds.
mixer=Master
mixer_card=default
sound_pcm=default
# The system zone file the time zone goes to, and what a device reset runs.
zoneinfo=/etc/localtime
reset_command=systemctl reboot
# Partitions shown inside the device root (empty: the folder as it is).
flash_mount=${FLASH_MOUNT:-}
data_mount=${DATA_MOUNT:-}
sd_mount=${SD_MOUNT:-}
usb_mount=${USB_MOUNT:-}
INI
  # The first backlight the board has, if this is the board itself.
  if [ -z "$dest" ]; then
    for b in /sys/class/backlight/*; do
      [ -f "$b/max_brightness" ] && { echo "backlight=$b" >> "$root/device.ini"; break; }
    done
  fi
fi
for d in NFlash GPSdata StorageCard USB .kelo; do install -d "$dest$root/$d"; done

if [ -n "$dest" ]; then
  # What "systemctl enable" does, in the staged tree: the image boots with it.
  install -d "$dest$systemd_dir/multi-user.target.wants"
  ln -sf "$systemd_dir/kelo-launcher.service" "$dest$systemd_dir/multi-user.target.wants/kelo-launcher.service"
elif [ -d /run/systemd/system ]; then
  systemctl daemon-reload
  systemctl enable kelo-launcher.service
fi
echo "installed: $dest$prefix/bin/launcher, device root $dest$root, unit $dest$systemd_dir/kelo-launcher.service"
