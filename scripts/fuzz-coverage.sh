#!/usr/bin/env bash
# How much of the code each fuzz target aims at its inputs reach: builds the
# targets with clang's source-based coverage (folder build-fuzz-cov, no
# sanitizers), runs every input of fuzz/corpus/<target>/ once (and of
# DIR/<target>/ for each DIR given, e.g. what KELO_FUZZ_KEEP kept of a timed
# run), and prints, per target and per source file it aims at, the functions
# reached of the functions present, as llvm-cov counts them (a function is
# reached when its entry ran at least once; every instantiation of a template
# counts as one function). The last table is the union of all targets.
#
#   scripts/fuzz-coverage.sh [DIR...]
#   KELO_FUZZ_TARGETS="screen_fuzz style_fuzz"  only these targets
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
build=${KELO_FUZZ_COVERAGE_BUILD:-build-fuzz-cov}
cov=$(command -v llvm-cov || command -v llvm-cov-14 || true)
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14 || true)
[ -n "$cov" ] && [ -n "$profdata" ] || { echo "fuzz-coverage: llvm-cov and llvm-profdata are needed" >&2; exit 1; }

# What each target aims at (paths from the source root).
declare -A aims=(
  [xml_fuzz]="libKeloUi/KeloXmlDoc.cpp"
  [pack_fuzz]="libKeloUi/inner/TqPackedFile.cpp libKeloUi/KeloFile.cpp platform/os/pack_codec.cpp"
  [bmp_fuzz]="libKeloUi/inner/BmpFile.cpp libKeloUi/KeloBitmap.cpp libKeloUi/inner/TqBmp.cpp"
  [conf_fuzz]="libKeloUi/inner/TqConfDoc.cpp libKeloUi/inner/TqResLoader.cpp"
  [rect_fuzz]="libKeloUi/inner/TqFormat.cpp libKeloUi/inner/TqPath.cpp"
  [nmea_fuzz]="gps/GpsDevice.cpp"
  [pointercal_fuzz]="platform/display/touch_calibration.cpp"
  [style_fuzz]="libKeloUi/KeloStyle.cpp libKeloUi/inner/TqStyleFile.cpp libKeloUi/KeloWndAnimate.cpp"
  [dialog_fuzz]="libKeloUi/KeloDlg.cpp libKeloUi/KeloLayer.cpp libKeloUi/KeloLayerCtrl.cpp screens/*.cpp"
  [widgets_fuzz]="widgets/*.cpp libKeloUi/KeloSText.cpp libKeloUi/KeloVText.cpp libKeloUi/inner/TqTextEdit.cpp"
  [screen_fuzz]="libKeloUi/KeloRealWnd.cpp libKeloUi/KeloWndAnimate.cpp libKeloUi/KeloDlg.cpp libKeloUi/KeloLayer.cpp
                 libKeloUi/KeloLayerCtrl.cpp libKeloUi/KeloSText.cpp libKeloUi/KeloVText.cpp widgets/*.cpp screens/*.cpp
                 platform/window/window.cpp platform/window/window_queue.cpp"
  [launcher_files_fuzz]="core/settings_store.cpp screens/InformationDlg.cpp screens/MapUpdateDlg.cpp
                         platform/display/touch_calibration.cpp libKeloUi/inner/TqLanguage.cpp libKeloUi/KeloLoadString.cpp
                         platform/os/device_root.cpp"
  [script_fuzz]="platform/window/script.cpp libKeloUi/KeloScript.cpp"
  [input_fuzz]="platform/display/input_evdev.cpp platform/display/touch_calibration.cpp platform/window/window_queue.cpp"
  [wav_fuzz]="platform/controls/wave.cpp platform/controls/sound.cpp"
)
# The gaps of the launcher that no target reached, and the engine files the
# new targets were made for: reached by all targets together.
union="libKeloUi/KeloRealWnd.cpp libKeloUi/KeloWndAnimate.cpp libKeloUi/KeloScript.cpp platform/window/script.cpp
       platform/window/window_queue.cpp platform/display/input_evdev.cpp platform/display/touch_calibration.cpp
       platform/controls/wave.cpp platform/os/device_root.cpp libKeloUi/inner/TqResLoader.cpp
       libKeloUi/inner/TqStyleFile.cpp libKeloUi/KeloXmlDoc.cpp core/*.cpp screens/*.cpp widgets/*.cpp"

targets=()
if [ -n "${KELO_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$KELO_FUZZ_TARGETS"
else
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKELO_FUZZ=ON -DKELO_FUZZ_COVERAGE=ON -DKELO_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
objects=()
report() {  # report TITLE PROFDATA FILES... (objects in "${objects[@]}")
  local title=$1 prof=$2
  shift 2
  local files=()
  for f in "$@"; do [ -f "$f" ] && files+=("$PWD/$f"); done
  echo "== $title"
  "$cov" report -instr-profile="$prof" "${objects[@]}" "${files[@]}" 2>/dev/null |
    awk -v root="$PWD/" 'NR > 2 && $1 != "" && $1 !~ /^-/ {
        name = $1; sub(root, "", name)
        # Columns: regions, missed, cover, functions, missed functions, executed, ...
        if (NF >= 7) printf "  %-44s %4d of %4d functions\n", name, $5 - $6, $5 }'
}

for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  inputs=()
  for dir in "fuzz/corpus/$t" "${@/%//$t}"; do
    [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && inputs+=("$dir")
  done
  [ ${#inputs[@]} -gt 0 ] || { echo "== $t: no inputs"; continue; }
  # Every input once (-runs=0 replays the folders without fuzzing).
  LLVM_PROFILE_FILE="$work/$t-%p.profraw" "$bin" -runs=0 -close_fd_mask=3 -timeout=60 -rss_limit_mb=4096 \
    "${inputs[@]}" >"$work/$t.log" 2>&1 || { echo "fuzz-coverage: $t failed:" >&2; tail -n 20 "$work/$t.log" >&2; }
  "$profdata" merge -sparse "$work/$t"-*.profraw -o "$work/$t.profdata"
  n=$(find "${inputs[@]}" -type f | wc -l)
  objects=("$bin")
  # shellcheck disable=SC2086
  report "$t ($n inputs)" "$work/$t.profdata" ${aims[$t]:-}
done

all=("$work"/*.profraw)
if [ ${#targets[@]} -gt 1 ] && [ -e "${all[0]}" ]; then
  "$profdata" merge -sparse "${all[@]}" -o "$work/all.profdata"
  objects=()
  for t in "${targets[@]}"; do
    objects+=(-object "$build/fuzz/$t")
  done
  objects=("${objects[@]:1}")  # the first binary is given without -object
  # shellcheck disable=SC2086
  report "all targets together" "$work/all.profdata" $union
fi
