#!/usr/bin/env bash
# d88info and d88edit on a sparse file whose disks are small: two 2D disks
# (697 KB) extended with holes to SIZE (default 1 TiB). For each run: wall
# time and peak memory (maximum resident set), against the targets:
#   - d88info (full, -s, --json), split, export and fix: under 1 s and under
#     20 MB each (the work and memory follow the disks and the file's data,
#     not its length);
#   - set and put: they rewrite the whole file, copying only its data
#     extents, so under 1 s too, and the file stays sparse (the blocks it
#     takes on disk are shown before and after).
#
#   bench/sparse.sh [BUILD_DIR] [SIZE] [TIMEOUT_SECONDS]
#
# SIZE is as truncate takes it (4G, 1T). A run is stopped after
# TIMEOUT_SECONDS (default 60). The file takes about 1 MB of disk under
# TMPDIR (on a file system with holes). Exits 1 when a target is missed.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
size=${2:-1T}
limit=${3:-60}
edit=$build/edit/d88edit
info=$build/info/d88info
[ -x "$edit" ] || { echo "missing $edit: build the project first" >&2; exit 1; }
[ -x "$info" ] || { echo "missing $info: build the project first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/d88mus-sparse-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$edit" create a.d88 --format 2D --name ONE
"$edit" create b.d88 --format 2D --name TWO
"$edit" join big.d88 a.d88 b.d88
truncate -s "$size" big.d88
printf 'sector bytes\n' >f.bin
mkdir out
blocks() { du -k big.d88 | cut -f1; }
printf "image: %d bytes, %s KB on disk\n" "$(stat -c %s big.d88)" "$(blocks)"

missed=0
printf "\n%-28s %9s %10s %5s  %s\n" command seconds "peak KB" exit verdict
# measure LABEL MAX_SECONDS MAX_KB COMMAND...
measure() {
  local label=$1 max_s=$2 max_kb=$3
  shift 3
  local status=0
  /usr/bin/time -f '%e %M' -o time timeout "$limit" "$@" >stdout 2>stderr || status=$?
  local seconds kb verdict=met
  read -r seconds kb < <(tail -1 time)
  [ "$status" -eq 124 ] && verdict="MISSED (stopped after $limit s)"
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && verdict="MISSED (exit $status: $(head -c 160 stderr))"
  awk -v s="$seconds" -v m="$max_s" 'BEGIN {exit !(s >= m)}' && verdict=MISSED
  [ "$kb" -ge "$max_kb" ] && verdict=MISSED
  [ "$verdict" = met ] || missed=1
  printf "%-28s %9s %10s %5s  %s\n" "$label" "$seconds" "$kb" "$status" "$verdict"
}

measure "d88info" 1 20480 "$info" big.d88
measure "d88info -s" 1 20480 "$info" -s big.d88
measure "d88info --json" 1 20480 "$info" --json big.d88
measure "split" 1 20480 "$edit" split big.d88 -o out
measure "export -d 1" 1 20480 "$edit" export big.d88 -d 1 -o b.raw
measure "fix" 1 20480 "$edit" fix big.d88 -o fixed.d88
before=$(blocks)
measure "set -d 1 --protect on" 1 20480 "$edit" set big.d88 -d 1 --protect on
measure "put" 1 20480 "$edit" put big.d88 f.bin --track 3 --sector 2
after=$(blocks)
printf "\non disk: %s KB before set and put, %s KB after\n" "$before" "$after"
[ "$after" -le $((before + 64)) ] || { echo "the file did not stay sparse"; missed=1; }
echo
if [ "$missed" -eq 0 ]; then echo "every target met"; else echo "some targets MISSED"; exit 1; fi
