#!/usr/bin/env bash
# Whole-run benchmark of d88mus against the floors no implementation can go
# below: a no-op process, a program that only writes the same files (the
# safe way d88mus writes them: a new temporary file, renamed over the name,
# no sync), and cat
# reading the whole image. Then peak memory, the system calls on the image,
# the run-time libraries d88mus needs and the reader micro-benchmarks.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR is a configured and built tree (a Release build measures best:
# cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release). The commands run
# in paired rounds, each once a round in turn, so that the machine's drift
# falls on all of them alike; the figure shown is each command's median.
# A figure that cannot be taken here is named at the end, with the reason.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-30}
work=$(mktemp -d "${TMPDIR:-/tmp}/d88mus-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
skipped=()

d88mus=$build/tool/d88mus
noop=$build/bench/d88mus_noop
floor=$build/bench/d88mus_output_floor
images=$build/bench/d88mus_benchimages
for f in "$d88mus" "$noop" "$floor" "$images"; do
  # The bench tools are built with the programs (no test framework needed).
  [ -x "$f" ] || { echo "missing $f: build the project first (cmake -S . -B $build && cmake --build $build)" >&2; exit 1; }
done

echo "making the images in $work"
for kind in diskA64 plain64 diskA1; do "$images" "$kind" "$work/$kind.d88"; done
ls -l "$work"/*.d88 | awk '{printf "  %-10s %12d bytes\n", $NF, $5}' | sed "s|$work/||"
mkdir -p "$work/out"
cd "$work/out"

names=(d88mus_diskA64 floor_diskA64 d88mus_plain64 noop cat_plain64 d88mus_diskA1 floor_diskA1)
run() {
  case $1 in
    d88mus_diskA64) "$d88mus" ../diskA64.d88 ;;
    floor_diskA64) "$floor" 64 ;;
    d88mus_plain64) "$d88mus" ../plain64.d88 ;;
    noop) "$noop" ;;
    cat_plain64) cat ../plain64.d88 ;;
    d88mus_diskA1) "$d88mus" ../diskA1.d88 ;;
    floor_diskA1) "$floor" 1 ;;
  esac
}

declare -A samples
for name in "${names[@]}"; do run "$name" >/dev/null 2>&1; done  # warm the page cache
for ((i = 0; i < rounds; i++)); do
  for name in "${names[@]}"; do
    start=$(date +%s%N)
    run "$name" >/dev/null 2>&1
    end=$(date +%s%N)
    samples[$name]+="$(( (end - start) / 1000 )) "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
echo
echo "median wall time over $rounds paired rounds (microseconds)"
for name in "${names[@]}"; do
  med[$name]=$(echo "${samples[$name]}" | median)
  printf "  %-16s %8d\n" "$name" "${med[$name]}"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t) ? "met" : "MISSED"}'; }
echo
echo "targets"
r=$(ratio "${med[d88mus_diskA64]}" "${med[floor_diskA64]}")
printf "  64 Disk A disks / output floor    %s  (target <= 1.10: %s)\n" "$r" "$(verdict "$r" 1.10)"
r=$(ratio "${med[d88mus_plain64]}" "${med[noop]}")
printf "  64 plain disks / no-op floor      %s  (target <= 1.20: %s)\n" "$r" "$(verdict "$r" 1.20)"
r=$(ratio "${med[d88mus_plain64]}" "${med[cat_plain64]}")
printf "  64 plain disks / cat of the image %s  (target < 1.00)\n" "$r"
printf "  one Disk A / output floor         %s\n" "$(ratio "${med[d88mus_diskA1]}" "${med[floor_diskA1]}")"

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
if [ -x /usr/bin/time ]; then
  echo
  echo "peak memory (maximum resident set, KB)"
  noop_kb=$(peak "$noop")
  printf "  %-16s %8d\n" noop "$noop_kb"
  for image in diskA64 plain64 diskA1; do
    kb=$(peak "$d88mus" "../$image.d88")
    printf "  %-16s %8d  (%+d KB over no-op; target within 1024: %s)\n" "d88mus_$image" "$kb" \
      $((kb - noop_kb)) "$( [ $((kb - noop_kb)) -le 1024 ] && echo met || echo MISSED)"
  done
else
  skipped+=("peak memory: /usr/bin/time is missing (Debian: time)")
fi

if command -v strace >/dev/null 2>&1; then
  echo
  echo "system calls on the image and bytes read from it"
  for image in diskA64 plain64 diskA1; do
    log=$work/strace-$image.log
    strace -o "$log" -e trace=openat,open,read,pread64,lseek "$d88mus" "../$image.d88" >/dev/null 2>&1
    disks=$([ "$image" = diskA1 ] && echo 1 || echo 64)
    awk -v disks="$disks" -v name="$image" '
      /open(at)?\(.*\.d88"/ { split($0, p, "= "); fd = p[2] + 0 }
      fd != "" && $0 ~ "^(read|pread64)\\(" fd "," { reads++; split($0, p, "= "); bytes += p[2] }
      fd != "" && $0 ~ "^lseek\\(" fd "," { seeks++ }
      END {
        line = sprintf("  d88mus_%-9s %6d reads %6d seeks (%.1f and %.1f per disk), %d bytes read",
                       name, reads, seeks, reads / disks, seeks / disks, bytes)
        if (name == "plain64")
          line = line sprintf(" (target <= 2 reads a disk: %s)", reads / disks <= 2 ? "met" : "MISSED")
        print line
      }' "$log"
  done
else
  skipped+=("system calls on the image: strace is missing (Debian: strace)")
fi

if command -v ldd >/dev/null 2>&1; then
  echo
  echo "run-time libraries of d88mus"
  ldd "$d88mus" | sed 's/^[[:space:]]*/  /; s/ (0x[0-9a-f]*)$//'
  if ldd "$d88mus" | grep -q 'libstdc++'; then
    echo "  needs the C++ runtime (target: it does not): MISSED"
  else
    echo "  no C++ runtime (target met)"
  fi
else
  skipped+=("run-time libraries: ldd is missing")
fi

if [ -x "$build/bench/reader_bench" ]; then
  echo
  echo "reader micro-benchmarks"
  "$build/bench/reader_bench" --benchmark_min_time=0.2 2>&1 | sed 's/^/  /'
else
  skipped+=("reader micro-benchmarks: reader_bench is not built (Google Benchmark is missing; Debian: libbenchmark-dev)")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  echo
  echo "figures not taken"
  for s in "${skipped[@]}"; do echo "  $s"; done
fi
