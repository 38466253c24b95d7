#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DKELO_FUZZ=ON, folder build-fuzz, with
# AddressSanitizer and UndefinedBehaviorSanitizer), replays every seed of
# fuzz/corpus/<target>/ and then fuzzes each target for a bounded number of
# runs from a fixed seed, so that a run is repeatable. Exits non-zero when any
# input crashes.
#
#   KELO_FUZZ_SECONDS=360            fuzz each target for that long instead
#   KELO_FUZZ_SECONDS_xml_fuzz=1800  ... and this one for longer (any target)
#   KELO_FUZZ_TARGETS="xml_fuzz pack_fuzz"  only these targets
#   KELO_FUZZ_JOBS=1                 targets fuzzed at once (default: one per processor)
#   KELO_FUZZ_RUNS=20000             the bounded run's number of inputs (every target)
#   KELO_FUZZ_RUNS_screen_fuzz=5000  ... for one target
#   KELO_FUZZ_MAX_LEN=1048576        largest input tried, in bytes (the timed
#                                    runs' default; the bounded run's is 16384)
#   KELO_FUZZ_KEEP=DIR               keep the inputs a run adds in DIR/<target>/
#                                    (for scripts/fuzz-coverage.sh)
#
# A target's dictionary, fuzz/<target>.dict, is used when present. Seeds of
# faults whose fix has not landed yet wait in fuzz/corpus-awaiting-fix/, which
# is not replayed.
#
# Memory: an input may make the engine hold a large picture (a pack item of
# 16384 x 16384 pixels is 1 GiB in one allocation) until the engine bounds
# what one input can take; the limits let such an input pass, and stop one
# that takes more (-malloc_limit_mb for one allocation, -rss_limit_mb for the
# process, which under AddressSanitizer also holds its shadow and quarantine).
# What the code under test writes on standard output and error (traces, the
# script's dump) is dropped; the fuzzer's own lines and any report are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
# The targets that open, paint and drive whole screens for each input cost
# tens of milliseconds an input under the sanitizers (the launcher's files
# about 45 ms, a script about 35 ms, a screen about 13 ms): their bounded runs
# are shorter, so that the stage stays within a few minutes.
declare -A bounded_runs=([screen_fuzz]=2000 [launcher_files_fuzz]=500 [script_fuzz]=1000)

if ! command -v clang++ >/dev/null; then
  echo "fuzz-regress: clang++ not found" >&2
  exit 1
fi
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKELO_FUZZ=ON -DKELO_BENCH=OFF >/dev/null
fi
targets=()
if [ -n "${KELO_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$KELO_FUZZ_TARGETS"
else
  for src in fuzz/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz-regress: no targets"; exit 0; }
cmake --build build-fuzz --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target: its seeds replayed, then its bounded or timed run. Its messages
# go to $work/<target>.out, printed in the targets' order once all are done.
fuzz_one() {
  local t=$1
  local bin=build-fuzz/fuzz/$t
  local seeds=fuzz/corpus/$t
  mkdir -p "$work/$t"
  local opts=(-timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=2048 -close_fd_mask=3)
  [ -f "fuzz/$t.dict" ] && opts+=(-dict="fuzz/$t.dict")
  # Every seed once, whole, as a regression input.
  if [ -d "$seeds" ] && [ -n "$(ls -A "$seeds")" ]; then
    if ! "$bin" -detect_leaks=1 "${opts[@]}" "$seeds"/* >"$work/$t.replay.log" 2>&1; then
      echo "fuzz-regress: $t crashed on a seed:"
      tail -n 40 "$work/$t.replay.log"
      return 1
    fi
  fi
  # A bounded run from the seeds, or a timed one; new inputs go to a scratch folder.
  local per_target="KELO_FUZZ_SECONDS_$t"
  local seconds=${!per_target:-${KELO_FUZZ_SECONDS:-}}
  # Large inputs reach what small ones hide (include chains, thousands of
  # attributes or comments in one file); the short repeatable run stays small.
  local bound
  if [ -n "$seconds" ]; then
    bound=(-max_total_time="$seconds" -max_len="${KELO_FUZZ_MAX_LEN:-1048576}")
  else
    local per_runs="KELO_FUZZ_RUNS_$t"
    local runs=${!per_runs:-${KELO_FUZZ_RUNS:-${bounded_runs[$t]:-20000}}}
    bound=(-seed=1 -runs="$runs" -max_len="${KELO_FUZZ_MAX_LEN:-16384}")
  fi
  local found=$work/$t
  if [ -n "${KELO_FUZZ_KEEP:-}" ]; then
    found=$KELO_FUZZ_KEEP/$t
    mkdir -p "$found"
  fi
  local dirs=("$found")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if ! "$bin" "${bound[@]}" "${opts[@]}" -artifact_prefix="$work/$t-" "${dirs[@]}" >"$work/$t.fuzz.log" 2>&1; then
    echo "fuzz-regress: $t found a crash:"
    tail -n 40 "$work/$t.fuzz.log"
    local a
    for a in "$work/$t-"*; do
      [ -e "$a" ] && cp "$a" "fuzz/" && echo "fuzz-regress: reproducer kept as fuzz/$(basename "$a")"
    done
    return 1
  fi
  echo "fuzz-regress: $t ok ($(grep -Eo 'Done [0-9]+ runs' "$work/$t.fuzz.log" | tail -1 || true))"
}

# The targets run side by side, one per processor (KELO_FUZZ_JOBS to change):
# each fuzzer is a single process.
jobs=${KELO_FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  ( if fuzz_one "$t" >"$work/$t.out" 2>&1; then echo 0; else echo 1; fi >"$work/$t.status" ) &
done
wait
status=0
for t in "${targets[@]}"; do
  if [ "$(cat "$work/$t.status")" = 0 ]; then
    cat "$work/$t.out"
  else
    cat "$work/$t.out" >&2
    status=1
  fi
done
exit $status
