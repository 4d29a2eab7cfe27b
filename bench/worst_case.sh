#!/usr/bin/env bash
# The worst case for the record walk: 64 MB images whose tracks all lead into
# one chain of 4 million empty records that no sector-count test can stop.
# Times d88mus on one disk and on 64 disks sharing the chain, as the disks
# say and forced to Disk A (eight searches a disk instead of one).
#
#   bench/worst_case.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/d88mus-worst-XXXXXX")
trap 'rm -rf "$work"' EXIT
for kind in chain1 chain64; do "$build/bench/d88mus_benchimages" "$kind" "$work/$kind.d88"; done
mkdir -p "$work/out" && cd "$work/out"
for kind in chain1 chain64; do
  for disk_no in "" 1; do
    start=$(date +%s%N)
    "$build/tool/d88mus" "../$kind.d88" $disk_no >/dev/null 2>&1
    end=$(date +%s%N)
    printf "  %-8s DiskNo %-4s %10.3f s\n" "$kind" "${disk_no:--}" \
      "$(awk -v ns=$((end - start)) 'BEGIN {print ns / 1e9}')"
  done
done
