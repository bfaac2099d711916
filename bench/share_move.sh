#!/usr/bin/env bash
# Runs bench_share_move on a loop-mounted btrfs image made here (as root) and removes it.
#   bench/share_move.sh [build dir] [--mb N] [--small N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
shift || true
mnt=$(mktemp -d "/tmp/tane-bench-btrfs.$$.XXXXXX")
truncate -s 6G "$mnt.img"
mkfs.btrfs -q -f "$mnt.img" >/dev/null
mount -o loop "$mnt.img" "$mnt"
trap 'umount -l "$mnt"; rm -rf "$mnt" "$mnt.img"' EXIT
TANE_BENCH_BTRFS="$mnt" "$build/bench/bench_share_move" "$@"
