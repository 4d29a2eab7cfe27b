#!/usr/bin/env bash
# A reader nobody here wrote agrees: MAME's floptool must identify as D88
# every disk that d88edit writes. Checked are the disks that fix writes of
# each input image, blank disks of each format from create, import of their
# sector images, a join of all of those, and the pieces split cuts from each
# (floptool reads one-disk files, so an image of several is cut into its
# disks by split first). The quirks sample as it stands is no D88 image to
# floptool (a disk-size field of 0), and stays so.
#
#   fuzz/floptool_check.sh BUILD_DIR IMAGE_OR_FOLDER...
#
# Prints each disk floptool does not take for D88 and a count; exits 1 when
# there is any. Everything it writes is under one temporary folder, removed
# at the end.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 BUILD_DIR IMAGE_OR_FOLDER..." >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
edit=$build/edit/d88edit
work=$(mktemp -d "${TMPDIR:-/tmp}/d88-floptool.XXXXXX")
trap 'rm -rf "$work"' EXIT

disks=0
refused=0
crashed=0
overlong=0
# is_d88 FILE: floptool takes FILE for a D88 disk image. floptool's
# identify tries every format it knows, and the probe of another format can
# kill it before it names any (a division by zero for some file sizes, 13,314
# bytes among them, whatever the bytes): then the disk must load as D88
# (flopconvert from d88), and it is counted. A load that ends in floptool's
# "Incorrect layout" has read the disk as D88 and found a track holding more
# than a physical track does (a record of 8,258 bytes on a 2D disk): data fix
# keeps as the image held it, so that counts as D88 too, apart.
is_d88() {
  local out status=0
  out=$(floptool identify "$1" 2>&1) || status=$?
  if grep -q -- ' - d88 ' <<<"$out"; then return 0; fi
  ((status > 128)) || return 1
  status=0
  out=$(floptool flopconvert d88 mfi "$1" "$work/probe.mfi" 2>&1) || status=$?
  if ((status != 0)); then
    grep -q '^Error: Incorrect layout on track' <<<"$out" || { echo "floptool on $1: $out"; return 1; }
    overlong=$((overlong + 1))
  fi
  crashed=$((crashed + 1))
  return 0
}
# each_disk IMAGE WHAT: every disk of IMAGE, cut out by split, is D88.
each_disk() {
  local image=$1 what=$2 piece
  rm -rf "$work/split"
  mkdir "$work/split"
  "$edit" split "$image" -o "$work/split/" >/dev/null
  for piece in "$work/split"/*.d88; do
    disks=$((disks + 1))
    if ! is_d88 "$piece"; then
      refused=$((refused + 1))
      echo "not D88 to floptool: $what, disk ${piece##*/}"
    fi
  done
}

inputs=()
for arg in "$@"; do
  if [[ -d $arg ]]; then
    while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$arg" -maxdepth 1 -type f -print0 | sort -z)
  else
    inputs+=("$arg")
  fi
done
fixed=0
for input in "${inputs[@]}"; do
  # Inputs fix refuses (no D88 image, more than 64 disks) write nothing.
  if "$edit" fix "$input" -o "$work/fixed.d88" --force >/dev/null 2>&1; then
    fixed=$((fixed + 1))
    each_disk "$work/fixed.d88" "fix of $input"
  fi
done

made=()
for format in 2D 2DD 2HD; do
  "$edit" create "$work/blank-$format.d88" --format "$format" --name "BLANK $format" >/dev/null
  disks=$((disks + 1))
  is_d88 "$work/blank-$format.d88" ||
    { refused=$((refused + 1)); echo "not D88 to floptool: create --format $format"; }
  "$edit" export "$work/blank-$format.d88" -o "$work/raw-$format" --format "$format" >/dev/null
  "$edit" import "$work/raw-$format" -o "$work/import-$format.d88" --format "$format" >/dev/null
  disks=$((disks + 1))
  is_d88 "$work/import-$format.d88" ||
    { refused=$((refused + 1)); echo "not D88 to floptool: import --format $format"; }
  made+=("$work/blank-$format.d88" "$work/import-$format.d88")
done
"$edit" join "$work/joined.d88" "${made[@]}" >/dev/null
each_disk "$work/joined.d88" "join"

"$build/sample/d88mus_sample" --quirks "$work/quirks.d88" >/dev/null
if is_d88 "$work/quirks.d88"; then
  refused=$((refused + 1))
  echo "floptool now takes the quirks sample as it stands for D88"
fi

echo "floptool: $disks disks written by d88edit ($fixed inputs fixed); $refused not D88;" \
  "$crashed loaded as D88 where identify crashed ($overlong of them with a track" \
  "longer than a physical one)"
((refused == 0))
