#!/usr/bin/env bash
# Runs the examples of the README and of the guides in docs/ and compares
# what they print with what the text shows, so that no page can drift from
# the programs.
#
#   tools/check_readme.sh [BUILD_DIR [FILE...]]
#
# BUILD_DIR (default build) is a built tree; FILEs default to README.md and
# every docs/*.md. The README's first block (the demo and the test command)
# must name executable scripts of the repository. Each FILE is checked in a scratch folder of its own, laid
# out as the repository root is after the demo (tools/demo.sh): the programs
# copied into build/tool, build/info, build/edit and build/sample, and the
# sample image cut into build/demo by the demo's last step. Then every
# ```console or ```sh block of FILE is run in order, each in a fresh bash
# from the scratch root: its "$ " lines are the commands, the lines after one
# up to the next are what it prints (standard output and error together). A
# block with no "$ " line, or fenced otherwise (```text, ```cpp, ...), is not
# run. Exits 1 with a diff when a block prints other than it shows; leaves
# nothing behind.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd) || exit 1
shift $(($# > 0 ? 1 : 0))
if (($#)); then
  files=("$@")
else
  shopt -s nullglob
  files=("$here/README.md" "$here"/docs/*.md)
  shopt -u nullglob
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-check-XXXXXX") || exit 1
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

for p in tool/d88mus info/d88info edit/d88edit sample/d88mus_sample; do
  [ -x "$build/$p" ] || { echo "missing $build/$p: build the project first" >&2; exit 1; }
  mkdir -p "$scratch/programs/${p%/*}" && cp "$build/$p" "$scratch/programs/$p" || exit 1
done

# The README's first block is the two commands: each a script of the
# repository that can be run as written.
first=$(awk '/^```sh$/ { inblock = 1; next } inblock && /^```/ { exit } inblock && !/^#/ && NF' "$here/README.md")
[ -n "$first" ] || { echo "README.md: no first block of commands" >&2; exit 1; }
while read -r command _; do
  [ -f "$here/$command" ] && [ -x "$here/$command" ] ||
    { echo "README.md: the first block runs $command, which is no executable of the repository" >&2; exit 1; }
done <<<"$first"

status=0
total=0
for file in "${files[@]}"; do
  name=${file#"$here/"}
  # The Python guide's examples run with the venv that tools/test.sh makes
  # in the build folder first on the path; without one they are skipped.
  file_path=$PATH
  if [[ $name == docs/python.md ]]; then
    if [ -x "$build/python-package/venv/bin/python" ]; then
      file_path=$build/python-package/venv/bin:$PATH
    else
      echo "$name: skipped: no venv in $build (tools/test.sh makes one)"
      continue
    fi
  fi
  root=$scratch/root
  rm -rf "$root" && mkdir -p "$root" && cp -R "$scratch/programs" "$root/build" || exit 1
  # The state after the demo: its last step, on the copied programs.
  if ! bash "$here/tools/demo.sh" --no-build "$root/build" >"$scratch/demo.log" 2>&1; then
    cat "$scratch/demo.log"
    echo "tools/demo.sh --no-build failed" >&2
    exit 1
  fi
  rm -f "$scratch"/block*
  # Splits FILE into one script and one expected output per block.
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
        printf "# line %d\nexec 2>&1\n", NR > script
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
  ' "$file"

  count=0
  for script in "$scratch"/block*.sh; do
    [ -e "$script" ] || break
    count=$((count + 1))
    actual=${script%.sh}.actual
    (cd "$root" && PATH=$file_path bash "$script" >"$actual" 2>&1 </dev/null)
    if ! diff -u "${script%.sh}.expected" "$actual" >"${script%.sh}.diff"; then
      echo "$name: the block at $(head -n1 "$script" | sed 's/^# //') prints otherwise:"
      cat "${script%.sh}.diff"
      status=1
    fi
  done
  echo "$name: $count example blocks"
  total=$((total + count))
done
[ "$total" -gt 0 ] || { echo "no examples found in ${files[*]}" >&2; exit 1; }
[ "$status" -eq 0 ] && echo "all $total example blocks print what they show"
exit "$status"
