#!/usr/bin/env bash
# The main job on the bundled sample drawing: inspect it, check it, convert
# it to PNG and to TIFF, and the TIFF back to CALS with the Group 4 data
# compared.  Argument: the build directory.  Outputs go to BUILD/demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
cals=$build/tools/cals
sample=$root/samples/drawing.cal
out=$build/demo
rm -rf "$out"
mkdir -p "$out"

step() { printf '\n== %s\n' "$*"; }

step "the driver"
"$build/tools/calsprobe" "$build/driver/libqelcals.so.1"

step "cals info samples/drawing.cal"
"$cals" info "$sample"

step "cals check"
"$cals" check "$sample"

step "CALS to PNG (decoded row by row) and to TIFF (Group 4 data carried over)"
"$cals" convert "$sample" "$out/drawing.png"
"$cals" convert "$sample" "$out/drawing.tif"

step "the TIFF back to CALS"
"$cals" convert "$out/drawing.tif" "$out/roundtrip.cal"
if cmp -s <(tail -c +2049 "$sample") <(tail -c +2049 "$out/roundtrip.cal"); then
  echo "Group 4 data of roundtrip.cal and drawing.cal: identical ($(($(stat -c %s "$sample") - 2048)) bytes)"
else
  echo "Group 4 data differ" >&2
  exit 1
fi

step "outputs"
ls -l "$out"
echo "The outputs are in $out"
