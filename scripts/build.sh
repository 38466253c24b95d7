#!/usr/bin/env bash
# build.sh DIR [cmake args...]: configure once, then build with Ninja.
set -euo pipefail
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir"
