#!/usr/bin/env bash
# build.sh [--target NAME] DIR [cmake args...]: configure once, then build
# with Ninja (every target, or only NAME and what it needs).
set -euo pipefail
target=()
if [ "${1:-}" = --target ]; then target=(--target "$2"); shift 2; fi
dir=$1; shift
# ccache keys on paths relative to the checkout, so clones and worktrees of the
# project share one cache.
# Depend mode: a miss costs the compile alone, not a preprocessor run as well.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" "${target[@]}"
