#!/usr/bin/env bash
# Checks that every include of the product's folders points down the layers:
#   app -> screens -> widgets -> libKeloUi -> platform
#   screens -> core, gps;  core -> platform;  gps -> platform
# Tools, tests, benchmarks and fuzz targets may include anything. Prints each
# include that points up or sideways and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [platform]="platform"
  [libKeloUi]="libKeloUi platform"
  [gps]="gps platform"
  [core]="core platform"
  [widgets]="widgets libKeloUi platform"
  [screens]="screens widgets libKeloUi core gps platform"
  [app]="app screens widgets libKeloUi core gps platform"
)
# Folder of a bare include ("KeloDlg.h", "inner/TqLog.h"): the folder that holds it.
owner() {
  local inc=$1 from=$2 d
  for d in "$from" libKeloUi widgets screens core gps app; do
    [ -f "$d/$inc" ] && { echo "$d"; return; }
  done
  echo "${inc%%/*}"
}
bad=0
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line text; do
    inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$text")
    top=${inc%%/*}
    if [ "$top" = "$inc" ] || [ "$top" = inner ]; then top=$(owner "$inc" "$folder"); fi
    case " ${allowed[$folder]} " in
      *" $top "*) ;;
      *) echo "$file:$line: $folder includes $inc ($top)"; bad=1 ;;
    esac
  done < <(grep -rnE '^\s*#\s*include "' --include=*.h --include=*.cpp "$folder" || true)
done
exit $bad
