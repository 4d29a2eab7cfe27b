#!/usr/bin/env bash
# Runs the README's examples and compares what they print with what the
# README shows, so that the README cannot drift from the programs.
#
#   tools/check_readme.sh [BUILD_DIR [README]]
#
# BUILD_DIR (default build) is a built tree; its programs are copied into a
# scratch folder laid out as the repository root is after the README's first
# command (build/tool, build/info, build/edit, build/sample), and the part of
# the first command after the build (the sample image and its cut) is run
# there. Then every ```console or ```sh block of README is run in order, each
# in a fresh bash from the scratch root: its "$ " lines are the commands, the
# lines after one up to the next are what it prints (standard output and
# error together). A block with no "$ " line is not run. Exits 1 with a diff
# when a block prints other than it shows; leaves nothing behind.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd) || exit 1
readme=${2:-$here/README.md}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-check-XXXXXX") || exit 1
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

for p in tool/d88mus info/d88info edit/d88edit sample/d88mus_sample; do
  [ -x "$build/$p" ] || { echo "missing $build/$p: build the project first" >&2; exit 1; }
  mkdir -p "$scratch/build/${p%/*}" && cp "$build/$p" "$scratch/build/$p" || exit 1
done

# The first command: the build, then the sample. Only the part after the
# build is run here, on the programs copied above.
build_part='cmake -S . -B build && cmake --build build -j && '
first=$(grep -m1 -F -- "$build_part" "$readme") || { echo "no first command in $readme" >&2; exit 1; }
(cd "$scratch" && bash -c "${first#"$build_part"}") >/dev/null 2>&1 ||
  { echo "the first command failed: ${first#"$build_part"}" >&2; exit 1; }

# Splits the README into one script and one expected output per block.
awk -v dir="$scratch" '
  /^```/ {
    if (!inblock && ($0 == "```console" || $0 == "```sh")) { inblock = 1; n = 0; next }
    if (inblock) {
      inblock = 0
      if (n > 0) { close(script); close(expect) }
      next
    }
  }
  inblock && /^\$ / {
    if (n == 0) {
      ++blocks
      script = sprintf("%s/block%03d.sh", dir, blocks)
      expect = sprintf("%s/block%03d.expected", dir, blocks)
      printf "# README line %d\nexec 2>&1\n", NR > script
      printf "" > expect
    }
    ++n
    cmd = substr($0, 3)
    quoted = cmd
    gsub(/\047/, "\047\\\047\047", quoted)
    printf "printf \"%%s\\n\" \047@@ $ %s\047\n%s\n", quoted, cmd > script
    printf "@@ $ %s\n", cmd > expect
    next
  }
  inblock && n > 0 { print > expect }
' "$readme"

status=0
count=0
for script in "$scratch"/block*.sh; do
  [ -e "$script" ] || break
  count=$((count + 1))
  actual=${script%.sh}.actual
  (cd "$scratch" && bash "$script" >"$actual" 2>&1 </dev/null)
  if ! diff -u "${script%.sh}.expected" "$actual" >"${script%.sh}.diff"; then
    echo "README: the block at $(head -n1 "$script" | sed 's/^# README //') prints otherwise:"
    cat "${script%.sh}.diff"
    status=1
  fi
done
[ "$count" -gt 0 ] || { echo "no examples found in $readme" >&2; exit 1; }
[ "$status" -eq 0 ] && echo "README: $count example blocks print what they show"
exit "$status"
