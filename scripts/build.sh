#!/usr/bin/env bash
# build.sh DIR [cmake args...]: configure once, then build with Ninja.
set -euo pipefail
dir=$1; shift
# ccache keys on paths relative to the checkout, so clones and worktrees of the
# project share one cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir"
