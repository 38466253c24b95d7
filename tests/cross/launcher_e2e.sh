#!/usr/bin/env bash
# launcher_e2e.sh HOST_BUILD LAUNCHER NAVI_DEMO EMULATOR...
# The launcher built for a board's processor, run under qemu-user, on the
# path a user takes first: the home screen, the settings menu, home again,
# and Navi starting the demo navigation program (built for the same
# processor, run under the same emulator). Its shots of the home screen and
# the settings menu must equal, pixel for pixel, those of the launcher built
# for this machine (HOST_BUILD) on the same path; the navigation program must
# have drawn its own window.
set -euo pipefail
host=$1 launcher=$2 navi=$3
shift 3
emulator=("$@")
work=$(mktemp -d)
keep=0
trap '[ $keep = 1 ] && echo "files kept in $work" || rm -rf "$work"' EXIT
fail() {
  echo "launcher_e2e: $*" >&2
  keep=1
  exit 1
}

# run NAME LAUNCHER-COMMAND... : the path on a fresh demo device of its own.
run() {
  local name=$1
  shift
  local root=$work/$name/device out=$work/$name
  mkdir -p "$root/NFlash/APP" "$root/GPSdata" "$root/StorageCard/Navi" "$root/USB"
  cp -r "$host/skin/." "$root/NFlash/APP/"
  printf 'display=headless\n' > "$root/device.ini"
  # Settings: touch screen calibrated at the factory; volume 7, brightness 8,
  # language 0, time zone 14 (UTC).
  printf '\002\000\000\000\000\000\000\000\000\000\007\010\000\016\000\000\000\000\000\000' \
    > "$root/NFlash/APP/config.qmv"
  printf '\\StorageCard\\Navi\\Navi.exe' > "$root/NFlash/APP/NaviPath.txt"
  # The navigation program on the card: the demo of the same build, which
  # shows that it runs by writing a shot of its window.
  local nav_cmd
  if [ "$name" = host ]; then nav_cmd="'$host/tools/kelo-navi-demo'"; else nav_cmd="$(printf "'%s' " "${emulator[@]}")'$navi'"; fi
  printf 'wait 1500\nshot %s\n' "$out/navi.png" > "$out/navi.txt"
  printf '#!/bin/sh\nexec %s --script %s "$@"\n' "$nav_cmd" "$out/navi.txt" > "$root/StorageCard/Navi/Navi.exe"
  chmod +x "$root/StorageCard/Navi/Navi.exe"
  local start=$SECONDS
  {
    printf '%s\n' "expect-screen CMainDlg" "wait 300" "shot $out/home.png" \
      "tap-layer Setting" "expect-screen CSettingDlg" "wait 300" "shot $out/settings.png" \
      "tap-layer Home" "expect-screen CMainDlg" \
      "tap-layer Navi" "expect-screen CVnMsgBoxDlg" "wait 3500" "expect-screen CMainDlg"
    # The navigation program runs until the launcher ends: quit once it drew.
    for _ in $(seq 600); do [ -f "$out/navi.png" ] && break; sleep 0.2; done
    echo quit
  } | timeout 300 "$@" --device-root "$root" --display headless --script - > "$out/out.txt" 2> "$out/err.txt" ||
    fail "$name: the launcher ended with $? ($(tail -n 3 "$out/err.txt" | tr '\n' ' '))"
  echo "$name: the path took $((SECONDS - start)) s"
  [ -f "$out/navi.png" ] || fail "$name: the navigation program drew nothing"
  grep -q "started the navigation program" "$out/err.txt" || fail "$name: no navigation program started"
}

run host "$host/app/launcher"
run cross "${emulator[@]}" "$launcher"
for shot in home settings; do
  "$host/tools/kelo-imgcmp" "$work/host/$shot.png" "$work/cross/$shot.png" > "$work/$shot.cmp" ||
    fail "$shot: $(cat "$work/$shot.cmp")"
  echo "$shot: $(cat "$work/$shot.cmp")"
done
