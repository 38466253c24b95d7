#!/usr/bin/env bash
# gallery-assets.sh [--check]: writes the widget gallery's screen files
# (assets/gallery/*.xml, UTF-16 with byte-order mark, the engine's format) from
# their UTF-8 sources in assets/gallery/src/. With --check, writes nothing and
# fails when a written file would differ.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = "--check" ] && check=1
status=0
for src in assets/gallery/src/*.xml; do
  out=assets/gallery/$(basename "$src")
  tmp=$(mktemp)
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$src"; } > "$tmp"
  if [ $check = 1 ]; then
    if ! cmp -s "$tmp" "$out"; then
      echo "$out is not written from $src (run scripts/gallery-assets.sh)" >&2
      status=1
    fi
    rm -f "$tmp"
  else
    chmod 644 "$tmp"
    mv "$tmp" "$out"
  fi
done
exit $status
