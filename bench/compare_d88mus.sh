#!/usr/bin/env bash
# Runs two d88mus programs over the same images and compares everything
# they do: standard output, standard error, both together (2>&1, for their
# order), the exit status and every file written, byte for byte. Both are
# run under the name d88mus, which the usage message shows.
#
#   bench/compare_d88mus.sh OLD NEW IMAGE_OR_FOLDER...
#
# Each image is run with no DiskNo and with DiskNo 1 and 2, and a few
# command lines that fail before any image is read are run as well (no
# arguments, too many, a bad DiskNo, a missing file, a folder). Every run
# has a scratch directory of its own as its current directory; all of them
# are under one temporary folder, removed at the end. Prints one line per
# difference and a count; exits 1 when anything differs.
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 OLD NEW IMAGE_OR_FOLDER..." >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/compare-mus.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

runs=0
differ=0
# run_both NAME ARGS...: runs both programs with ARGS and compares.
run_both() {
  local name=$1
  shift
  local side program
  for side in old new; do
    program=$old
    [[ $side == new ]] && program=$new
    local dir=$scratch/$side/files
    rm -rf "$scratch/$side"
    mkdir -p "$dir"
    local rc=0
    (cd "$dir" && exec -a d88mus "$program" "$@") >"$scratch/$side/stdout" 2>"$scratch/$side/stderr" || rc=$?
    echo "$rc" >"$scratch/$side/status"
    # The same again with both streams to one place; the files are written
    # afresh over the first run's.
    (cd "$dir" && exec -a d88mus "$program" "$@") >"$scratch/$side/both" 2>&1 || true
  done
  runs=$((runs + 1))
  if ! diff -r "$scratch/old" "$scratch/new" >"$scratch/diff" 2>&1; then
    differ=$((differ + 1))
    echo "DIFFERS: $name"
    head -20 "$scratch/diff"
  fi
}

images=()
for arg in "$@"; do
  if [[ -d $arg ]]; then
    while IFS= read -r -d '' f; do images+=("$(realpath "$f")"); done \
      < <(find "$arg" -maxdepth 1 -type f -print0 | sort -z)
  else
    images+=("$(realpath "$arg")")
  fi
done

run_both "no arguments"
run_both "too many" a b c
run_both "bad DiskNo" "${images[0]:-x}" 3
run_both "missing file" "$scratch/no-such-image"
run_both "a folder" "$scratch"
for image in "${images[@]}"; do
  run_both "$image" "$image"
  run_both "$image 1" "$image" 1
  run_both "$image 2" "$image" 2
done
echo "$runs runs compared over ${#images[@]} images; $differ differ"
((differ == 0))
