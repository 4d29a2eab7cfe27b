#!/usr/bin/env bash
# The demo: from a fresh Debian or Ubuntu machine to the bundled sample image
# cut into its music blocks, printing each step and its commands:
#
#   tools/demo.sh [--no-build] [BUILD_DIR]
#
# 1. Installs what the build needs when it is missing (tools/setup.sh:
#    cmake g++ make nlohmann-json3-dev; apt-get as root, else sudo -n).
# 2. Configures BUILD_DIR (default: build in the repository) plainly and
#    builds it, then checks that every program was built: d88mus, d88info,
#    d88edit and the sample maker.
# 3. Writes the sample image (one synthetic Disk A) as BUILD_DIR/demo/sample.d88
#    and cuts it with d88mus in BUILD_DIR/demo, its messages shown in UTF-8;
#    lists the files and the first bytes of MUS00.
# With --no-build only step 3 runs, on the programs BUILD_DIR holds (the
# README checker runs it so). JOBS sets the number of parallel build jobs
# (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_steps=1
if [[ ${1:-} == --no-build ]]; then
  build_steps=0
  shift
fi
build=${1:-build}
# The commands are shown from the repository root, as one would type them.
[[ -z ${1:-} || $build == /* ]] || build=$PWD/$build
cd "$root"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
programs=(tool/d88mus info/d88info edit/d88edit sample/d88mus_sample)

step() { printf '\n== %s\n' "$*"; }
run() {
  printf '$ %s\n' "$*"
  "$@"
}

if ((build_steps)); then
  packages=(cmake g++ make nlohmann-json3-dev)
  step "1. The packages the build needs: ${packages[*]}"
  tools/setup.sh "${packages[@]}"

  step "2. Configure and build every program (the packages only the tests need come with tools/test.sh)"
  run cmake -S . -B "$build"
  run cmake --build "$build" -j "$jobs"
fi
for p in "${programs[@]}"; do
  if [[ ! -x $build/$p ]]; then
    echo "$0: $build/$p was not built (the configuration above names what it lacks)" >&2
    exit 1
  fi
done

demo=$build/demo
step "3. Make the sample image (one synthetic Disk A) and cut it into its music blocks"
run mkdir -p "$demo"
run "$build/sample/d88mus_sample" "$demo/sample.d88"
printf '$ cd %s\n' "$demo"
cd "$demo"
# d88mus writes its messages in Shift_JIS, as the disks' own systems did.
printf '$ %s\n' "../tool/d88mus sample.d88 2>&1 | iconv -f SHIFT_JIS -t UTF-8"
../tool/d88mus sample.d88 2>&1 | iconv -f SHIFT_JIS -t UTF-8
run ls -l MUS00 MUS01 MUS02 MUS03 MUS04 MUS05 MUS06
run od -A d -t x1 -N 16 MUS00

step "Done"
echo "The programs: $build/tool/d88mus, $build/info/d88info, $build/edit/d88edit."
echo "The music blocks of the sample: $demo/MUS00 ... MUS06."
