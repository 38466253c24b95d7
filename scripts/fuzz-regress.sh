#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DKELO_FUZZ=ON, folder build-fuzz),
# replays every seed of fuzz/corpus/<target>/ and then fuzzes each target for
# a bounded number of runs from a fixed seed, so that a run is repeatable (set
# KELO_FUZZ_SECONDS to fuzz for that long instead). Exits non-zero when any input
# crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
runs=${KELO_FUZZ_RUNS:-20000}
if [ -n "${KELO_FUZZ_SECONDS:-}" ]; then
  bound=(-max_total_time="$KELO_FUZZ_SECONDS")
else
  bound=(-seed=1 -runs="$runs")
fi

if ! command -v clang++ >/dev/null; then
  echo "fuzz-regress: clang++ not found" >&2
  exit 1
fi
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKELO_FUZZ=ON -DKELO_BENCH=OFF >/dev/null
fi
targets=()
for src in fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz-regress: no targets"; exit 0; }
cmake --build build-fuzz --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  bin=build-fuzz/fuzz/$t
  seeds=fuzz/corpus/$t
  mkdir -p "$work/$t"
  # Every seed once, as a regression input.
  if [ -d "$seeds" ] && [ -n "$(ls -A "$seeds")" ]; then
    if ! "$bin" -detect_leaks=1 "$seeds"/* >"$work/$t.replay.log" 2>&1; then
      echo "fuzz-regress: $t crashed on a seed:" >&2
      tail -n 40 "$work/$t.replay.log" >&2
      status=1
      continue
    fi
  fi
  # A short bounded run from the seeds; new inputs go to a scratch folder.
  dirs=("$work/$t")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if ! "$bin" "${bound[@]}" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$t-" "${dirs[@]}" >"$work/$t.fuzz.log" 2>&1; then
    echo "fuzz-regress: $t found a crash:" >&2
    tail -n 40 "$work/$t.fuzz.log" >&2
    for a in "$work/$t-"*; do
      [ -e "$a" ] && cp "$a" "fuzz/" && echo "fuzz-regress: reproducer kept as fuzz/$(basename "$a")" >&2
    done
    status=1
    continue
  fi
  echo "fuzz-regress: $t ok"
done
exit $status
