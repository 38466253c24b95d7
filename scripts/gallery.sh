#!/usr/bin/env bash
# gallery.sh OUT_DIR: a picture of every screen of the skin in every language,
# taken with kelo-view headless on a demo device, and one contact sheet per
# language. With --night, all of it in the skin's night look (night.pack).
#
#   OUT_DIR/<code>/<Screen>.png    e.g. OUT_DIR/de/CSettingDlg.png
#   OUT_DIR/<code>/CVnMsgBoxDlg-Loading.png, -CloseNavi.png
#                                  the message box showing each of its per-language pictures
#   OUT_DIR/sheet-<code>.png       every screen of that language on one sheet
#   OUT_DIR/pressed-en.png         every button of every screen held down
#   OUT_DIR/disabled-en.png        every screen with its buttons in their disabled looks
#   OUT_DIR/mouse-en.png           with --mouse: every button held down with the mouse in
#                                  kelo-view's SDL window under xvfb-run (needs xdotool)
#
# A screen that does not open, or that leaves an error or warning line in the
# engine's log, fails the run with that line. Screens and languages come from
# assets/skin/skin.xml, in its order. The tools come from KELO_BUILD (default
# build/), built first when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

mouse=0
night_opt=""
look=""
while [ "${1-}" = --mouse ] || [ "${1-}" = --night ]; do
  if [ "$1" = --mouse ]; then mouse=1; else night_opt=--night; look=", night"; fi
  shift
done
if [ $# -ne 1 ] || [ "${1:0:1}" = - ]; then
  echo "usage: scripts/gallery.sh [--mouse] [--night] OUT_DIR" >&2
  exit 2
fi
if [ $mouse = 1 ] && ! command -v xdotool >/dev/null; then
  echo "gallery: --mouse needs xdotool (scripts/deps.sh installs it)" >&2
  exit 2
fi
out=$1
build=${KELO_BUILD:-build}
manifest=assets/skin/skin.xml

for tool in kelo-device kelo-view kelo-sheet kelo-pack; do
  if [ ! -x "$build/tools/$tool" ]; then
    bash scripts/build.sh "$build" >/dev/null
    break
  fi
done

# The <screens> table and the <languages> of the manifest.
screens=$(sed -n '/<screens>/,/<\/screens>/p' "$manifest" | grep -o 'class="[A-Za-z0-9_]*"' | cut -d'"' -f2)
languages=$(grep -o '<language n="[0-9]*" code="[A-Za-z-]*" charset="[0-9]*"' "$manifest" |
            sed 's/<language n="\([0-9]*\)" code="\([A-Za-z-]*\)" charset="\([0-9]*\)"/\1 \2 \3/')

mkdir -p "$out"
out=$(cd "$out" && pwd)
work="$out/.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

"$build/tools/kelo-device" init --device-root "$work/device" >/dev/null
"$build/tools/kelo-pack" --device-root "$work/device" extract "$work/device/NFlash/APP/Wnd.pack" "$work/wnd" >/dev/null

# The message box shows the picture its kind selects in place of its own:
# a copy of the screen files for each, shown in every language.
msg_kinds="Loading CloseNavi"
for kind in $msg_kinds; do
  mkdir -p "$work/msg-$kind"
  cp -r "$work/wnd/." "$work/msg-$kind/"
  iconv -f UTF-16 -t UTF-8 "$work/wnd/cvnmsgboxdlg.style.xml" |
    sed "s|id=\"msg/wait.565a.conf\"|id=\"lang/${kind}00.565a.conf\"|" |
    iconv -f UTF-8 -t UTF-16 >"$work/msg-$kind/cvnmsgboxdlg.style.xml"
  if cmp -s "$work/wnd/cvnmsgboxdlg.style.xml" "$work/msg-$kind/cvnmsgboxdlg.style.xml"; then
    echo "gallery: the message box's style no longer shows msg/wait; update gallery.sh" >&2
    exit 1
  fi
done

# One language on its own copy of the device, so that languages can run side
# by side without sharing the engine's log.
shoot_language() {
  local n=$1 code=$2 charset=$3
  local dev="$work/dev-$code" log errors name
  cp -r "$work/device" "$dev"
  log="$dev/NFlash/APP/kelo-view.kelolog"
  mkdir -p "$out/$code"
  local shots=() shot screen from
  for screen in $screens; do
    shots+=("$screen")
    if [ "$screen" = CVnMsgBoxDlg ]; then
      for kind in $msg_kinds; do shots+=("$screen-$kind"); done
    fi
  done
  for shot in "${shots[@]}"; do
    screen=${shot%%-*}
    from=()
    [ "$shot" != "$screen" ] && from=(--screens "$work/msg-${shot#*-}")
    rm -f "$log"
    if ! "$build/tools/kelo-view" --device-root "$dev" --display headless --lang "$n" $night_opt "${from[@]}" \
        --shot "$out/$code/$shot.png" "$screen" 2>"$dev/stderr.txt"; then
      echo "gallery: $screen in $code (language $n) did not open:" >&2
      cat "$dev/stderr.txt" >&2
      return 1
    fi
    # kelo-view says which classes stood in; anything else it says is a fault.
    if grep -v ': note: ' "$dev/stderr.txt" >&2; then
      echo "gallery: $screen in $code (language $n): the lines above" >&2
      return 1
    fi
    if [ -f "$log" ]; then
      errors=$(iconv -f UTF-16 -t UTF-8 "$log" | grep -E ' (error|warning): ' || true)
      if [ -n "$errors" ]; then
        echo "gallery: $screen in $code (language $n) logged:" >&2
        echo "$errors" >&2
        return 1
      fi
    fi
  done
  # The language's own name heads its sheet: the first line of its language file.
  name=$(iconv -f UTF-16 -t UTF-8 "$dev/NFlash/APP/language/lang$n.ini" | head -n1 | sed 's/^; *//; s/\r$//')
  local files=()
  for shot in "${shots[@]}"; do files+=("$out/$code/$shot.png"); done
  "$build/tools/kelo-sheet" --title "$name, language $n$look" --charset "$charset" "$out/sheet-$code.png" "${files[@]}"
  rm -rf "$dev"
  echo "gallery: $code done"
}
export -f shoot_language
export work out build screens msg_kinds night_opt look

echo "$languages" | xargs -P "$((2 * $(nproc)))" -L 1 bash -c 'shoot_language "$@"' _

# Pressed looks: each button of a screen held down (the touch is let go off
# the button, so nothing is clicked), in English.
press_screen() {
  local screen=$1 dev="$work/press-$1" name x y
  cp -r "$work/device" "$dev"
  printf 'dump\nquit\n' | "$build/tools/kelo-view" --device-root "$dev" --display headless --script - "$screen" \
    2>/dev/null >"$dev/dump.txt" || { echo "gallery: $screen did not open" >&2; return 1; }
  awk -F'\t' '($2 == "CKeloButton" || $2 == "CKeloScrBtn" || $2 == "CvnSwipeButton") && $8 == "shown" && $9 == "enabled" {
                 print $3, $4 + int($6 / 2), $5 + int($7 / 2) }' "$dev/dump.txt" >"$dev/buttons.txt"
  while read -r name x y; do
    # Let go at the screen's far edge, outside the button.
    printf 'wait 300\ndown %d %d\nwait 60\nshot %s\nup %d %d\nquit\n' "$x" "$y" "$out/pressed/$screen-$name.png" \
      "$(( x < 240 ? 479 : 0 ))" "$y" |
      "$build/tools/kelo-view" --device-root "$dev" --display headless $night_opt --script - "$screen" 2>/dev/null ||
      { echo "gallery: $screen with $name held down did not open" >&2; return 1; }
  done <"$dev/buttons.txt"
  rm -rf "$dev"
}
export -f press_screen
mkdir -p "$out/pressed"
echo "$screens" | xargs -P "$((2 * $(nproc)))" -I{} bash -c 'press_screen "$@"' _ {}
pressed=()
for screen in $screens; do
  for f in "$out/pressed/$screen"-*.png; do [ -e "$f" ] && pressed+=("$f"); done
done
"$build/tools/kelo-sheet" --title "Pressed looks, English$look" --columns 6 --shrink 2 "$out/pressed-en.png" "${pressed[@]}"

# Disabled looks: the screens' own files with every button that has a
# pressed look given its disabled look ("<style>_dis") instead.
mkdir -p "$work/disabled" "$out/disabled"
cp -r "$work/wnd/." "$work/disabled/"
for f in "$work/wnd"/*.dlg.xml; do
  iconv -f UTF-16 -t UTF-8 "$f" | sed -E 's/ style="([A-Za-z0-9_]+)" down\.style="[A-Za-z0-9_]+"/ style="\1_dis"/' |
    iconv -f UTF-8 -t UTF-16 >"$work/disabled/$(basename "$f")"
done
disabled=()
for screen in $screens; do
  "$build/tools/kelo-view" --device-root "$work/device" --display headless $night_opt --screens "$work/disabled" \
    --shot "$out/disabled/$screen.png" "$screen" 2>"$work/stderr.txt" ||
    { echo "gallery: $screen with disabled buttons did not open:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  disabled+=("$out/disabled/$screen.png")
done
"$build/tools/kelo-sheet" --title "Disabled looks, English$look" "$out/disabled-en.png" "${disabled[@]}"

# The same presses through the SDL window: the mouse held down on each button
# while kelo-view takes its shot, let go after the window has closed.
mouse_screen() {
  local screen=$1 dev="$work/mouse-$1" name x y win width pid
  cp -r "$work/device" "$dev"
  printf 'dump\nquit\n' | "$build/tools/kelo-view" --device-root "$dev" --display headless --script - "$screen" \
    2>/dev/null >"$dev/dump.txt" || { echo "gallery: $screen did not open" >&2; return 1; }
  awk -F'\t' '($2 == "CKeloButton" || $2 == "CKeloScrBtn" || $2 == "CvnSwipeButton") && $8 == "shown" && $9 == "enabled" {
                 print $3, $4 + int($6 / 2), $5 + int($7 / 2) }' "$dev/dump.txt" >"$dev/buttons.txt"
  while read -r name x y; do
    printf 'wait 2000\nshot %s\nquit\n' "$out/mouse/$screen-$name.png" >"$dev/script.txt"
    "$build/tools/kelo-view" --device-root "$dev" --display sdl $night_opt --script "$dev/script.txt" "$screen" 2>/dev/null &
    pid=$!
    win=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
    # The window is the panel times the device's scale.
    width=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    # Past the screen's in-animation, which takes no input, before the shot.
    sleep 1
    xdotool mousemove --window "$win" $((x * width / 480)) $((y * width / 480)) mousedown 1
    wait "$pid" || { echo "gallery: $screen with $name held by the mouse did not open" >&2; return 1; }
    xdotool mouseup 1
  done <"$dev/buttons.txt"
  rm -rf "$dev"
}
if [ $mouse = 1 ]; then
  mkdir -p "$out/mouse"
  for screen in $screens; do
    # xvfb-run is a POSIX shell script, which drops exported bash functions.
    xvfb-run -a bash -c "$(declare -f mouse_screen); night_opt=$night_opt; mouse_screen \"\$@\"" _ "$screen"
  done
  held=()
  for screen in $screens; do
    for f in "$out/mouse/$screen"-*.png; do [ -e "$f" ] && held+=("$f"); done
  done
  "$build/tools/kelo-sheet" --title "Held down with the mouse, English (SDL window)" --columns 6 --shrink 2 \
    "$out/mouse-en.png" "${held[@]}"
fi

echo "gallery: $(echo "$languages" | wc -l) languages x $(echo "$screens" | wc -w) screens in $out"
