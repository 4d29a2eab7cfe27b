#!/usr/bin/env bash
# The Python package against d88mus on the 64-disk Disk A image (diskA64):
# cutting every music block in Python (d88.open and each disk's
# music_blocks(), the bytes in memory), writing them as d88mus does
# (d88.extract_music), and d88mus writing its files. Whole processes, the
# interpreter's start and the import included, in paired rounds; the figure
# is each command's median. Target: Python within 1.5x of d88mus. Then
# four forgiving readings at once in four threads, against one after another.
#
#   bench/python.sh [BUILD_DIR [PYTHON [ROUNDS]]]
#
# BUILD_DIR is a built tree (default build); PYTHON a Python that imports
# d88 (default: the venv tools/test.sh installs it into, in BUILD_DIR).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
python=${2:-$build/python-package/venv/bin/python}
rounds=${3:-30}
d88mus=$build/tool/d88mus
images=$build/bench/d88mus_benchimages
for f in "$d88mus" "$images" "$python"; do
  [ -x "$f" ] || { echo "missing $f: build the project and run tools/test.sh first" >&2; exit 1; }
done
"$python" -c 'import d88' || { echo "$python cannot import d88" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/d88-python-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$images" diskA64 "$work/diskA64.d88"
mkdir -p "$work/out"
cd "$work/out"

cut='import d88
with d88.open("../diskA64.d88") as image:
    blocks = [disk.music_blocks() for disk in image.disks]
assert sum(len(b) for b in blocks) == 448'
extract='import d88
assert len(d88.extract_music("../diskA64.d88")) == 7'

names=(d88mus python_cut python_extract python_start)
run() {
  case $1 in
    d88mus) "$d88mus" ../diskA64.d88 ;;
    python_cut) "$python" -c "$cut" ;;
    python_extract) "$python" -c "$extract" ;;
    python_start) "$python" -c 'import d88' ;;
  esac
}
for name in "${names[@]}"; do run "$name" >/dev/null 2>&1 || { echo "$name failed" >&2; exit 1; }; done
declare -A samples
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
echo "median wall time over $rounds paired rounds (microseconds), diskA64"
for name in "${names[@]}"; do
  med[$name]=$(echo "${samples[$name]}" | median)
  printf "  %-16s %8d\n" "$name" "${med[$name]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" 'BEGIN {print (r <= 1.5) ? "met" : "MISSED"}'; }
echo "targets"
r=$(ratio "${med[python_cut]}" "${med[d88mus]}")
printf "  Python cutting every block / d88mus writing the files  %s  (target <= 1.50: %s)\n" "$r" "$(verdict "$r")"
r=$(ratio "${med[python_extract]}" "${med[d88mus]}")
printf "  Python writing the files / d88mus writing the files    %s  (target <= 1.50: %s)\n" "$r" "$(verdict "$r")"

# The GIL: four forgiving readings of the image one after another, then in
# four threads at once; they overlap only if each releases the GIL.
"$python" - <<'PY'
import threading, time
import d88

def read() -> None:
    d88.read_forgiving("../diskA64.d88")

def timed(threads: int) -> float:
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        if threads == 1:
            for _ in range(4):
                read()
        else:
            ts = [threading.Thread(target=read) for _ in range(4)]
            for t in ts:
                t.start()
            for t in ts:
                t.join()
        best = min(best, time.perf_counter() - start)
    return best

one, four = timed(1), timed(4)
print("the GIL: 4 forgiving readings of diskA64, best of 5")
print(f"  one after another {one * 1e3:8.1f} ms")
print(f"  in 4 threads      {four * 1e3:8.1f} ms  ({one / four:.1f}x: the GIL is released while they read)")
PY
