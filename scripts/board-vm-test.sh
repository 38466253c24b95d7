#!/usr/bin/env bash
# board-vm-test.sh [BUILD]: the booted-unit test. Makes (or takes from its
# cache) the Debian image of BUILD's launcher with board-image.sh, boots it
# in qemu-system-x86_64 and drives it from outside (tests/board). Slow under
# TCG (tens of minutes), so ./test runs it only with KELO_BOOTED=1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/tests/board/board_vm_test" ] || { echo "board-vm-test.sh: build $build first" >&2; exit 1; }
image=$(mktemp -d)
trap 'rm -rf "$image"' EXIT
bash scripts/board-image.sh "$build" "$image"
KELO_BOARD_IMAGE=$image "$build/tests/board/board_vm_test"
