#!/usr/bin/env bash
# Hostile shapes that must stay cheap. For each run: wall time, peak memory
# (maximum resident set) and the bytes written to stdout, against the
# targets:
#   - d88mus on a 1 GiB sparse image whose 64 disks share one chain of
#     65,535 records of 16,368 data bytes each, with no DiskNo and with
#     DiskNo 1: under 5 s each;
#   - d88info on a 1 MB image whose 164 tracks all lead to one chain of
#     65,535 records of the count 0xFFFF and no data, in the full view, -s
#     and --json (when d88info has it): under 5 s, under 100 MB of peak
#     memory and under 1 MB of output each.
#
#   bench/hostile.sh [BUILD_DIR] [TIMEOUT_SECONDS]
#
# A run is stopped after TIMEOUT_SECONDS (default 300). The sparse image
# takes about 256 MB of disk under TMPDIR while the script runs. Exits 1
# when a target is missed.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
limit=${2:-300}
images=$build/bench/d88mus_benchimages
for f in "$build/tool/d88mus" "$build/info/d88info" "$images"; do
  [ -x "$f" ] || { echo "missing $f: build the project first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/d88mus-hostile-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$images" sparse64 "$work/sparse64.d88"
"$images" zero164 "$work/zero164.d88"
printf "images: sparse64 %d bytes (%s on disk), zero164 %d bytes\n" \
  "$(stat -c %s "$work/sparse64.d88")" "$(du -h "$work/sparse64.d88" | cut -f1)" \
  "$(stat -c %s "$work/zero164.d88")"
mkdir -p "$work/out"
cd "$work/out"

missed=0
printf "\n%-34s %9s %10s %14s %5s  %s\n" command seconds "peak KB" "stdout bytes" exit verdict
# measure LABEL MAX_SECONDS MAX_KB MAX_BYTES COMMAND...
measure() {
  local label=$1 max_s=$2 max_kb=$3 max_bytes=$4
  shift 4
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" "$@" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
  local seconds kb bytes verdict=met
  read -r seconds kb < <(tail -1 "$work/time")
  bytes=$(stat -c %s "$work/stdout")
  [ "$status" -eq 124 ] && verdict="MISSED (stopped after $limit s)"
  awk -v s="$seconds" -v m="$max_s" 'BEGIN {exit !(s >= m)}' && verdict=MISSED
  [ -n "$max_kb" ] && [ "$kb" -ge "$max_kb" ] && verdict=MISSED
  [ -n "$max_bytes" ] && [ "$bytes" -ge "$max_bytes" ] && verdict=MISSED
  [ "$verdict" = met ] || missed=1
  printf "%-34s %9s %10s %14s %5s  %s\n" "$label" "$seconds" "$kb" "$bytes" "$status" "$verdict"
  if grep -q -i -e 'bad_alloc' -e 'terminate' -e 'abort' "$work/stderr"; then
    echo "    stderr: $(head -c 200 "$work/stderr")"
  fi
}

measure "d88mus sparse64" 5 "" "" "$build/tool/d88mus" ../sparse64.d88
measure "d88mus sparse64 1" 5 "" "" "$build/tool/d88mus" ../sparse64.d88 1
measure "d88info zero164" 5 102400 1048576 "$build/info/d88info" ../zero164.d88
measure "d88info -s zero164" 5 102400 1048576 "$build/info/d88info" -s ../zero164.d88
if "$build/info/d88info" --help 2>/dev/null | grep -q -e '--json'; then
  measure "d88info --json zero164" 5 102400 1048576 "$build/info/d88info" --json ../zero164.d88
else
  echo "d88info --json zero164: not taken, this d88info has no --json"
fi
echo
if [ "$missed" -eq 0 ]; then echo "every target met"; else echo "some targets MISSED"; exit 1; fi
