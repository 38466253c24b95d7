#!/bin/sh
# board-mounts ROOT: puts the board's partitions where the device root has
# them. device.ini names each mount point (empty or unset: the folder in the
# root is used as it is):
#   flash_mount  -> ROOT/NFlash        internal flash (program folder, settings)
#   data_mount   -> ROOT/GPSdata       data partition (working copies)
#   sd_mount     -> ROOT/StorageCard   SD card (the navigation program)
#   usb_mount    -> ROOT/USB           USB stick (map updates)
# Each is bind-mounted unless something is mounted there already. A mount
# point that is missing is reported and skipped: the launcher handles an
# absent card itself.
set -u
root=${1:?usage: board-mounts ROOT}
ini="$root/device.ini"
value() {
  [ -f "$ini" ] || return 0
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$ini" | tail -n 1 | sed 's/[[:space:]]*$//'
}
status=0
for pair in flash_mount:NFlash data_mount:GPSdata sd_mount:StorageCard usb_mount:USB; do
  key=${pair%%:*}
  dir=$root/${pair#*:}
  src=$(value "$key")
  [ -n "$src" ] || continue
  mkdir -p "$dir"
  if mountpoint -q "$dir"; then continue; fi
  if [ ! -d "$src" ]; then
    echo "board-mounts: $key=$src is not a folder; $dir stays as it is" >&2
    continue
  fi
  mount --bind "$src" "$dir" || { echo "board-mounts: cannot bind $src on $dir" >&2; status=1; }
done
exit $status
