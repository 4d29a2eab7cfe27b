#!/usr/bin/env bash
# The page in a real browser: builds web/ with emscripten into build-web,
# d88mus and the test images on the host into build-web-host, lets d88mus
# cut every image, then drives headless Chromium over the page (served from
# 127.0.0.1 and opened as file://) as a user would, in a node:test file, and
# compares what it offers and downloads with d88mus's files; installs the
# npm package's tarball into a scratch project and tests it there (in Node
# against d88mus, d88info and d88edit, its types with tsc, in Chromium).
# Installs what is missing. Everything it writes is under build-web and
# build-web-host.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

missing=()
command -v em++ >/dev/null 2>&1 || missing+=(emscripten)
test -x /usr/bin/chromium || missing+=(chromium)
ls /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc >/dev/null 2>&1 || missing+=(fonts-noto-cjk)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v iconv >/dev/null 2>&1 || missing+=(libc-bin)
# The host build: d88mus, and the test and fuzz folders for the images.
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
test -f /usr/include/gtest/gtest.h || missing+=(libgtest-dev)
test -f /usr/include/gmock/gmock.h || missing+=(libgmock-dev)
test -f /usr/include/nlohmann/json.hpp || missing+=(nlohmann-json3-dev)
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

web=$root/build-web
host=$root/build-web-host
work=$web/web-test
jobs=$(nproc 2>/dev/null || echo 2)

echo "== npm packages (web/package-lock.json) into build-web/node"
mkdir -p "$web/node"
if ! cmp -s web/package-lock.json "$web/node/package-lock.json" ||
  [[ ! -d $web/node/node_modules/playwright-core || ! -d $web/node/node_modules/fflate ||
    ! -d $web/node/node_modules/typescript || ! -d $web/node/node_modules/esbuild ]]; then
  cp web/package.json web/package-lock.json "$web/node/"
  (cd "$web/node" && timeout 600 npm ci --no-audit --no-fund)
fi

echo "== the page, with emscripten"
timeout 1200 bash web/build.sh

echo "== d88mus, the sample and the test images, on the host"
cmake -S . -B "$host" -DD88MUS_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$host" -j "$jobs" --target d88mus d88info d88edit d88mus_sample d88mus_seeds \
  d88mus_web_images d88mus_benchimages >/dev/null

# program NAME: the built program of that name in the host build.
program() {
  local found
  found=$(find "$host" -name "$1" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -1)
  [[ -n $found ]] || { echo "no $1 in $host" >&2; exit 1; }
  echo "$found"
}
d88mus=$(program d88mus)
d88edit=$(program d88edit)
rm -rf "$work"
mkdir -p "$work/images" "$work/ref" "$work/seeds" "$work/heavy" "$work/huge"
"$(program d88mus_web_images)" "$work/images"
"$(program d88mus_seeds)" "$work/seeds"
"$(program d88mus_sample)" "$work/images/sample.d88"
# A Disk A whose disk header is damaged (a size field of 0): d88mus finds
# no music disk in it, the repaired one gives every file. And the sample
# cut short inside its track 3.
"$(program d88mus_sample)" --quirks "$work/images/damaged-header.d88"
head -c 15000 "$work/images/sample.d88" >"$work/images/cut-short.d88"
# Zips as images are shared: two images (one in a folder) and a text file;
# a text file alone.
python3 - "$work/images" <<'EOF'
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + "/two.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(d + "/diskA.d88", "diskA.d88")
    z.write(d + "/mixed.d88", "disks/mixed.d88")
    z.write(d + "/text.bin", "readme.txt")
with zipfile.ZipFile(d + "/none.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(d + "/text.bin", "readme.txt")
EOF
# The worst cases: a record bomb, 64 disks sharing a 64 MB chain, 64 Disk A
# disks of 2HD size.
for kind in zero164 chain64 diskA64; do
  "$(program d88mus_benchimages)" "$kind" "$work/heavy/$kind.d88"
done
# A large image to read while the page must keep drawing: 256 Disk A disks
# of 2HD size, 323 MB.
cat "$work/heavy/diskA64.d88" "$work/heavy/diskA64.d88" "$work/heavy/diskA64.d88" \
  "$work/heavy/diskA64.d88" >"$work/huge/huge.d88"

# cut CASE IMAGE [DiskNo]: d88mus's files and messages (made UTF-8) in ref/CASE.
cut() {
  local dir=$work/ref/$1
  mkdir -p "$dir"
  (cd "$dir" && timeout 60 "$d88mus" "$2" ${3:+"$3"} >stdout.txt 2>stderr.sjis) ||
    { echo "d88mus failed on $2"; cat "$dir/stderr.sjis"; exit 1; }
  iconv -f SHIFT_JIS -t UTF-8 <"$dir/stderr.sjis" >"$dir/stderr.txt"
}
for image in sample damaged-header cut-short diskA diskB quirks mixed-0 mixed-1 mixed-2 mixed-3 unreached-1; do
  cut "$image" "$work/images/$image.d88"
done
cut mixed-2.as1 "$work/images/mixed-2.d88" 1
cut diskA.as2 "$work/images/diskA.d88" 2
for seed in "$work"/seeds/* "$work"/heavy/*; do
  cut "seed-$(basename "$seed")" "$seed"
done
# The repaired one: d88edit fix, then d88mus on what it writes.
"$d88edit" fix "$work/images/damaged-header.d88" -o "$work/images/damaged-header-fixed.d88" >/dev/null
cut damaged-header-fixed "$work/images/damaged-header-fixed.d88"
# The images must hold what the checks rely on: short runs, absent runs.
grep -q 'MUS06: only 1024 of 2048 bytes could be read' "$work/ref/mixed-0/stderr.txt"
grep -q 'MUS07: only 1024 of 2048 bytes could be read' "$work/ref/mixed-1/stderr.txt"
test ! -e "$work/ref/mixed-0/MUS03" && test ! -e "$work/ref/mixed-0/MUS04"
test ! -e "$work/ref/damaged-header/MUS00" && test -e "$work/ref/damaged-header-fixed/MUS06"

echo "== the npm package, installed from its tarball into a scratch project"
version=$(sed -n 's/^project(d88mus VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tarball=$web/d88-$version.tgz
test -f "$tarball" || { echo "no $tarball"; exit 1; }
scratch=$work/package
mkdir -p "$scratch/work"
printf '{ "name": "d88-scratch", "private": true, "type": "module" }\n' >"$scratch/package.json"
cp "$tarball" web/test/package_test.mjs web/test/package_browser_test.mjs \
  web/test/package_types.mts web/test/package_types_wrong.mts "$scratch/"
(cd "$scratch" && timeout 300 npm install --offline --no-audit --no-fund "./d88-$version.tgz")
(cd "$scratch" && timeout 600 node package_test.mjs "$scratch/work" "$d88mus" "$(program d88info)" \
  "$(program d88edit)" "$web/node/node_modules" \
  "$work/images" "$work/seeds" "$root/fuzz/seeds" "$work/heavy")
(cd "$scratch" && timeout 600 node package_browser_test.mjs "$web/node/node_modules" "$scratch/work" \
  "$work/images/sample.d88" "$work/images/quirks.d88" "$work/images/mixed.d88" \
  "$work/images/names.d88" "$work/images/text.bin")

echo "== the page's worker runs the package's module: the same text as the installed index.js, less its export line"
node -e '
const { readFileSync } = require("node:fs");
const [page, installed] = process.argv.slice(1).map((f) => readFileSync(f, "utf8"));
const inPage = /<script type="text\/plain" id="module">([\s\S]*?)<\/script>/.exec(page);
const classic = installed.replace(/\nexport \{[^}]*\};\n$/, "\n");
if (!inPage || classic === installed || inPage[1] !== classic) {
  console.error("the page does not hold the package module");
  process.exit(1);
}' "$web/index.html" "$scratch/node_modules/d88/index.js"

echo "== the guide's examples (docs/npm.md)"
guide=$work/guide
mkdir -p "$guide"
cp "$tarball" "$guide/"
"$(program d88mus_sample)" "$guide/sample.d88"
"$(program d88mus_sample)" --quirks "$guide/quirks.d88"
timeout 600 node web/test/guide_test.mjs docs/npm.md "$guide" "$web/node/node_modules"

echo "== the page in headless Chromium"
server_pid=
cleanup() { if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
rm -f "$work/port"
node web/test/serve.js "$web" "$work/port" 900 &
server_pid=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.1
done
[[ -s $work/port ]] || { echo "the static server did not start"; exit 1; }
port=$(cat "$work/port")

timeout 900 node web/test/browser_test.js "$web/node/node_modules" "$work" \
  "http://127.0.0.1:$port/index.html" "file://$web/index.html" "$d88mus" "$d88edit"
rm -f "$work/huge/huge.d88"
echo "screenshots: $work/screenshot.png, $work/screenshot-390.png"
