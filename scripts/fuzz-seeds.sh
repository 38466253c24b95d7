#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets that read the skin, the launcher's
# files and its input paths, into fuzz/corpus/<target>/:
#   - every shipped screen of the built skin (its screen and style files) for
#     screen_fuzz, dialog_fuzz and widgets_fuzz, and every shipped style file
#     for style_fuzz ("skin-<Screen>");
#   - hand-made inputs for the grammar's corners (animations of each kind
#     with their frame files, alpha filter files, bitmap conf files, edits,
#     the other screen sizes), the launcher's files, scripts, touch records
#     and wave files.
# Seeds of faults whose fix has not landed yet go to fuzz/corpus-awaiting-fix/,
# which the replay skips. Run again after the skin's screens change:
#   scripts/fuzz-seeds.sh [BUILD_DIR]   (default build; needs its skin and kelo-pack)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pack=$build/tools/kelo-pack
[ -x "$pack" ] && [ -f "$build/skin/Wnd.pack" ] || { echo "fuzz-seeds: build $build first (skin, kelo-pack)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$pack" extract "$build/skin/Wnd.pack" "$work/wnd" >/dev/null
"$pack" extract "$build/skin/res.pack" "$work/res" >/dev/null

# ---- Helpers ------------------------------------------------------------------------
u16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }        # text as UTF-16LE units
body16() { tail -c +3 "$1"; }                                    # a UTF-16 file without its mark
sep() { printf '\xff\xff'; }                                     # U+FFFF between parts
bytes() { local b; for b in "$@"; do printf "\\x$b"; done; }     # hex bytes
pad_even() { cat "$1"; [ $(($(stat -c %s "$1") % 2)) -eq 0 ] || printf '\0'; }
out() { mkdir -p "fuzz/$1/$2" && cat >"fuzz/$1/$2/$3"; }

# screen_fuzz: header (lo hi), screen, style, conf text, events (hex), binary file.
screen_seed() {  # DIR NAME HEADER_LO HEADER_HI DLG STYLE CONF EVENTS BINFILE
  local dir=$1 name=$2 lo=$3 hi=$4 dlg=$5 style=$6 conf=$7 events=$8 bin=${9:-}
  {
    bytes "$lo" "$hi"
    if [ -f "$dlg" ]; then body16 "$dlg"; else u16 "$dlg"; fi
    sep
    if [ -f "$style" ]; then body16 "$style"; else u16 "$style"; fi
    sep
    u16 "$conf"
    sep
    # shellcheck disable=SC2086
    bytes $events
    sep
    [ -z "$bin" ] || pad_even "$bin"
  } | out "$dir" screen_fuzz "$name"
}

# A tour of a screen: taps on a grid, a drag (fling), keys, a character, the
# fling and repeat timers of a few layers, a paint and Home.
tour="00 20 30 00 00 80 30 00 00 e0 30 00 00 20 80 00 00 80 80 00 00 e0 80 00 00 20 d0 00 00 80 d0 00
      04 80 80 f0 05 09 00 00 05 0d 00 00 05 25 00 00 06 61 00 00 07 03 00 02 07 05 00 00 09 00 00 00
      00 c0 c0 00 04 40 60 10 08 00 00 00"

# ---- Shipped screens ----------------------------------------------------------------
# The pack keeps its names folded to lower case; a seed is named by its class.
wnd() { find "$work/wnd" -maxdepth 1 -iname "$1" | head -n 1; }
class_of() { body16 "$1" | iconv -f UTF-16LE -t UTF-8 | grep -o '<body type="[A-Za-z0-9_]*"' | head -n 1 | cut -d'"' -f2; }
for dlg in "$work"/wnd/*.dlg.xml; do
  screen=$(class_of "$dlg")
  style=$(wnd "$(basename "$dlg" .dlg.xml).style.xml")
  screen_seed corpus "skin-$screen" 00 00 "$dlg" "$style" "" "$tour"
  for t in dialog_fuzz widgets_fuzz; do
    { body16 "$dlg"; sep; body16 "$style"; } | out corpus "$t" "skin-$screen"
  done
  body16 "$style" | out corpus style_fuzz "skin-$screen"
done
body16 "$(wnd common.style.xml)" | out corpus style_fuzz skin-common
# The home screen on the other screens: a taller panel, 32 and 24 bits, another language.
screen_seed corpus geometry-800x480 01 00 "$(wnd CMainDlg.dlg.xml)" "$(wnd CMainDlg.style.xml)" "" "$tour"
screen_seed corpus geometry-32bit 0a 00 "$(wnd CSettingDlg.dlg.xml)" "$(wnd CSettingDlg.style.xml)" "" "$tour"
screen_seed corpus geometry-24bit 13 00 "$(wnd CLocalDlg.dlg.xml)" "$(wnd CLocalDlg.style.xml)" "" "$tour"
# The settings menu in a host window of its own, run modally.
screen_seed corpus modal-host 00 80 "$(wnd CSettingDlg.dlg.xml)" "$(wnd CSettingDlg.style.xml)" "" "$tour"

# ---- Hand-made screens ------------------------------------------------------------------
# A small window (40 x 30) so that frame and alpha files of its size stay small.
small_dlg='<kelo><body type="CKeloDlg" name="S" style="dlg" windowrect="0 0 40 30">
<layer type="CKeloLayer" name="Bg" style="bg"/>
<layer type="CKeloButton" name="B" style="btn" down.style="btn_p"/>
<layer type="CKeloLayer" name="F" style="filtered"/>
</body></kelo>'
small_style() {  # ANIMATE_XML [FILTER_OPACITY]
  printf '%s' '<kelo>
  #include_xml "common.style.xml"
  <style>
  <dlg><position rect="0 0 40 30"/></dlg>
  <bg><position rect="0 0 40 30"/><background color="0x203040"><item id="bitmap/0.565a.conf" zoom="true"/></background></bg>
  <btn><position rect="4 4 16 12"/><background color="0xFF8000"/><text><font id="font/button.conf"/><drawtext rect="0 0 16 12" align="center" valign="center"/></text></btn>
  <btn_p overwrite="btn"><background color="0x00FF00"><item id="\fz\a.conf"/></background></btn_p>
  <filtered><position rect="20 4 16 20"/><background color="0x0000FF"/>'"${2:+<filters><alpha enabled=\"true\" opacity=\"$2\"/><mixcolor enabled=\"true\" color=\"0x102030\" opacity=\"90\"/></filters>}"'</filtered>
  </style>
  <animate>'"$1"'</animate>
</kelo>'
}
taps="00 40 40 00 01 80 80 00 02 90 90 00 03 90 90 00 09 00 00 00 00 c0 40 00"
mask() {  # BYTES EVERY: n bytes, every k-th one set
  local n=$1 k=$2 i
  for ((i = 0; i < n; i++)); do if ((i % k == 0)); then printf '\xff'; else printf '\0'; fi; done
}
mask 1200 3 >"$work/mask1200"
for cls in CKeloSliderAni:up CKeloBarnAni:lr-mid CKeloComeAni:ud-mid CKeloGoAni:mid-lr CKeloBlendAni: \
           CKeloRandomAni: CKeloCubeAni:left; do
  type=${cls%%:*} dir=${cls#*:}
  attrs="type=\"$type\" frame-count=\"6\" frame-length=\"5\""
  [ -n "$dir" ] && attrs+=" direction=\"$dir\""
  case $type in CKeloRandomAni | CKeloCubeAni) attrs+=' path="\fz\m" color="0x808000"' ;; esac
  screen_seed corpus "anim-$type" 00 00 "$small_dlg" "$(small_style "<in $attrs/><out $attrs rect=\"0 0 20 30\"/>")" \
    "" "$taps" "$work/mask1200"
done
# The alpha filter with its own file (the layer's 16 x 20 plane: 320 bytes).
mask 320 2 >"$work/plane320"
screen_seed corpus alpha-filter-file 00 00 "$small_dlg" "$(small_style "" '..\..\..\..\fz\a.bin')" "" "$taps" \
  "$work/plane320"
screen_seed corpus alpha-filter-skin 00 00 "$small_dlg" "$(small_style "" '0.alpha')" "" "$taps"
# A bitmap conf of the input's own with its picture and values.
tail -c +2 fuzz/corpus/bmp_fuzz/rgb565_5x3 >"$work/small.bmp"
for conf in 'src=a.bmp' $'src=a.bmp\r\npa=true\r\ntc=0xFF00FF\r\nca=200' $'src=a.bmp\r\ntc=0x000000' \
            $'src=\\NFlash\\APP\\res.pack\\bitmap\\0.bmp\r\npa=\\NFlash\\APP\\res.pack\\bitmap\\0.alpha' \
            $'src=a.bmp\r\nca=0'; do
  n=$((${n:-0} + 1))
  screen_seed corpus "bitmap-conf-$n" 00 00 "$small_dlg" "$(small_style "")" "$conf" "$taps" "$work/small.bmp"
done
# Text edits, single and multi-line, with their three-part bitmaps (named
# under the resources' bitmap folder), typed into.
edits_dlg='<kelo><body type="CKeloDlg" name="E" style="dlg" windowrect="0 0 480 272">
<layer type="CKeloSText" name="S" style="s" focus.style="s" taborder="1" left-bmp="0.565a.conf" center-bmp="1.565a.conf" right-bmp="2.565a.conf" caret-bmp="3.565a.conf"/>
<layer type="CKeloVText" name="V" style="v" taborder="2" top-bmp="0.565a.conf" middle-bmp="1.565a.conf" bottom-bmp="2.565a.conf" vscroll-rect="440 60 20 200"/>
<layer type="CKeloSText" name="P" style="s2" taborder="3" password="true"/>
</body></kelo>'
edits_style='<kelo><style>
<dlg><position rect="0 0 480 272"/><background color="0xFFFFFF"/></dlg>
<s><position rect="10 10 300 40"/><text><font id="font/entry.conf"/><drawtext rect="8 4 284 32" valign="center"/></text></s>
<s2 overwrite="s"><position rect="10 200 300 40"/></s2>
<v><position rect="10 60 420 130"/><text><font id="font/body.conf"/><drawtext rect="4 4 412 122" multiline="true"/></text></v>
</style></kelo>'
typing="00 20 10 00 06 48 00 00 06 69 00 00 06 0d 00 00 06 3d d8 00 06 00 de 00 05 25 00 00 05 24 00 00 05 2e 00 00
        05 09 00 00 06 41 00 00 06 0a 00 00 06 42 00 00 05 28 00 00 05 26 00 00 05 08 00 00 04 60 50 20 07 01 00 01 09 00 00 00"
screen_seed corpus edits 00 00 "$edits_dlg" "$edits_style" "" "$typing"

# ---- Faults the engine once had (regression seeds) ---------------------------------------
# A 65536 x 65536 layer with an alpha filter whose file is the skin's
# bitmap\0.alpha: its plane size wrapped to 0 in 32 bits and passed the check.
fault_dlg='<kelo><body type="CKeloDlg" name="F" style="dlg" windowrect="0 0 480 272"><layer type="CKeloLayer" name="Huge" style="huge"/></body></kelo>'
fault_style='<kelo><style><dlg><position rect="0 0 480 272"/></dlg>
<huge><position rect="0 0 65536 65536"/><background color="0x336699"/><filters><alpha enabled="true" opacity="0.alpha"/></filters></huge>
</style></kelo>'
screen_seed corpus alpha-plane-65536 00 00 "$fault_dlg" "$fault_style" "" "09 00 00 00"
# Edits whose right (single line) or bottom (multi-line) edge is INT32_MAX:
# tiling the middle bitmap wrapped and never ended.
for kind in S V; do
  if [ $kind = S ]; then
    attrs='center-bmp="1.565a.conf"' rect='0 0 2147483647 40'
  else
    attrs='middle-bmp="1.565a.conf"' rect='0 0 400 2147483647'
  fi
  screen_seed corpus "edit-edge-int32max-$kind" 00 00 \
    "<kelo><body type=\"CKeloDlg\" name=\"F\" style=\"dlg\" windowrect=\"0 0 480 272\"><layer type=\"CKelo${kind}Text\" name=\"E\" style=\"e\" $attrs/></body></kelo>" \
    "<kelo><style><dlg><position rect=\"0 0 480 272\"/></dlg><e><position rect=\"$rect\"/></e></style></kelo>" "" "09 00 00 00"
done

# ---- The launcher's files ------------------------------------------------------------------
files_seed() {  # NAME SWITCHES NAVIPATH MAPDIR INFO POINTERCAL LANGFILE DEVICEINI
  { bytes "$2"; printf '%s#|#|%s#|#|%s#|#|%s#|#|' "$3" "$4" "$5" "$6"; cat "$7"; printf '#|#|%s' "$8"; } |
    out corpus launcher_files_fuzz "$1"
}
cp "$build/skin/language/lang0.ini" "$work/lang0.ini"
cp "$build/skin/language/lang14.ini" "$work/lang14.ini" 2>/dev/null || cp "$work/lang0.ini" "$work/lang14.ini"
printf '\xff\xfe' >"$work/lang-empty.ini"
device_ini=$'display=headless\nscale=2\nscreen=800x480\nCOM3=.kelo/com3\nfb_geometry=480x272x16\ncapacity_StorageCard=64M\npack_password=52043817\nprogram_dir=\\NFlash\\APP\\\n'
files_seed typical 0f '\StorageCard\Navi\Navi.exe' '\USB\Navi' $'Navigator 7\r\nSoftware 2.1.0' \
  '65536 0 0 0 65536 0 65536' "$work/lang0.ini" "$device_ini"
files_seed odd 0f 'C:\StorageCard\N.EXE\x.Exe' '\USB\..\..\..\etc' $'\x01no line end\r' '1 2 3 4 5 6 0' \
  "$work/lang-empty.ini" $'screen=99999x1\nfb_geometry=480x272x24\ncapacity_StorageCard=18446744073709551615G\nCOM1=/dev/null\nprogram_dir=..\\..\n'
files_seed long 0f "\\StorageCard\\$(printf 'd%.0s' {1..120})\\navi.exe" "\\USB\\$(printf 'm%.0s' {1..300})" \
  "$(printf 'p%.0s' {1..200})"$'\n'"$(printf 's%.0s' {1..200})" \
  '-2147483648 2147483647 2147483647 -2147483648 2147483647 2147483647 1' "$work/lang14.ini" ''
files_seed utf8 07 $'\\StorageCard\\\xe5\xaf\xbc\xe8\x88\xaa\\\xff\xfe.exe' $'\\USB\\\xc3\xa9t\xc3\xa9' \
  $'\xe4\xba\xa7\xe5\x93\x81\r\n\xff\xc0\x80' '65536 0 0 0 65536 0 65536 trailing words' "$work/lang0.ini" ''

# ---- Scripts ----------------------------------------------------------------------------------
script_seed() { { bytes "$2"; printf '%s' "$3"; } | out corpus script_fuzz "$1"; }
script_seed home 00 $'tap 120 130\nexpect-screen CNaviPathDlg\ndump\ntap-layer Home\nkey Tab\nkey Return\nwait 100\nshot s.png\nquit\n'
script_seed settings 01 $'# menu\ntap-layer Brightness\nexpect-text Title Brightness\ndown 10 10\nmove 200 10\nup 200 10\nkey a\nkey Z\nkey 7\nkey left\ntap-layer Quit\ndump\n'
script_seed errors 07 $'tap 480 0\ntap -1 5\ntap 1\nkey\nkey F13\nwait x\nwait 99999999\nexpect-screen\nexpect-text\ntap-layer\ndump extra\nquit now\nbogus\n'
script_seed lists 06 $'down 200 200\nmove 200 150\nmove 200 60\nup 200 40\nwait 0\nexpect-screen CLocalDlg\ntap-layer OK\n'

# ---- Touch records ---------------------------------------------------------------------------------
rec() { bytes "$@"; }  # type(2) code(2) value(4), little-endian
syn="00 00 00 00 00 00 00 00"
points="90 01 90 01 68 0d 90 01 68 0d e8 06 90 01 e8 06 80 07 40 04"   # raw = 8 x the five targets
input_seed() { { bytes "$2" $points; rec $3; } | out corpus input_fuzz "$1"; }
input_seed single 00 "03 00 00 00 64 00 00 00  03 00 01 00 c8 00 00 00  01 00 4a 01 01 00 00 00 $syn
                      03 00 00 00 6e 00 00 00 $syn 01 00 4a 01 00 00 00 00 $syn"
input_seed protocol-b 02 "03 00 2f 00 00 00 00 00  03 00 39 00 07 00 00 00  03 00 35 00 10 01 00 00  03 00 36 00 a0 00 00 00 $syn
                          03 00 35 00 20 02 00 00 $syn 03 00 2f 00 01 00 00 00  03 00 39 00 08 00 00 00 $syn
                          03 00 2f 00 00 00 00 00  03 00 39 00 ff ff ff ff $syn"
input_seed pressure-file 19 "03 00 00 00 05 00 00 00  03 00 01 00 06 00 00 00  03 00 18 00 28 00 00 00 $syn
                             03 00 18 00 00 00 00 00 $syn"
input_seed lost 44 "03 00 00 00 50 00 00 00  01 00 4a 01 01 00 00 00 $syn 03 00 01 00 ff ff ff 7f $syn"

# ---- Wave files --------------------------------------------------------------------------------------
wave() {  # NAME VOLUME(hex4) FORMAT_CHUNK DATA_BYTES
  local data=$4 n
  n=$(printf '%s' "$data" | wc -w)
  { bytes $2; printf 'RIFF'; bytes 24 00 00 00; printf 'WAVEfmt '; bytes $3
    printf 'data'; bytes "$(printf %02x $((n & 255)))" "$(printf %02x $((n >> 8)))" 00 00; bytes $data; } |
    out corpus wav_fuzz "$1"
}
wave pcm8-mono "ff ff ff ff" "10 00 00 00 01 00 01 00 40 1f 00 00 40 1f 00 00 01 00 08 00" "80 90 a0 b0 c0 d0 e0 f0"
wave pcm16-stereo "00 80 ff 7f" "10 00 00 00 01 00 02 00 44 ac 00 00 10 b1 02 00 04 00 10 00" "00 10 00 f0 ff 7f 00 80 01 00"
wave extensible "11 11 22 22" "28 00 00 00 fe ff 01 00 80 bb 00 00 00 77 01 00 02 00 10 00 16 00 10 00 04 00 00 00 01 00 00 00 00 00 10 00 80 00 00 aa 00 38 9b 71" "01 02 03 04"
wave odd-chunk "00 00 00 00" "10 00 00 00 03 00 01 00 40 1f 00 00 40 1f 00 00 01 00 08 00" "01"

# ---- Bitmap conf files ------------------------------------------------------------------------------
conf_seed() { { bytes 02 ff fe; u16 "$2"; } | out corpus conf_fuzz "$1"; }
conf_seed bitmap-plain $'src=0.bmp\r\n'
conf_seed bitmap-alpha $'src=0.bmp\r\npa=true\r\ntc=0xFF00FF\r\nca=128\r\n'
conf_seed bitmap-alpha-file $'src=0.bmp  \r\npa=0.alpha\r\n'
conf_seed bitmap-bad $'src=\r\npa=maybe\r\ntc=zz\r\nca=300\r\n'

echo "fuzz-seeds: wrote the seeds of screen_fuzz, launcher_files_fuzz, script_fuzz, input_fuzz, wav_fuzz, conf_fuzz, style_fuzz, dialog_fuzz, widgets_fuzz"
