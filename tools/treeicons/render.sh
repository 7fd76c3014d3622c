#!/usr/bin/env bash
# Renders the device tree's pictures from the SVG drawings beside this script into
# resources/Resources/Preview: NAME.png at 20x20 and NAME@2x.png at 40x40 (Qt picks the
# second on high-density screens). Run it after changing a drawing and commit both.
#   tools/treeicons/render.sh [--sheet FILE.png]   (--sheet: also an 8x contact sheet
#                                                    on the tree's dark background)
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../resources/Resources/Preview"
mkdir -p "$out"
for svg in "$here"/*.svg; do
  name="$(basename "$svg" .svg)"
  rsvg-convert -w 20 -h 20 "$svg" -o "$out/$name.png"
  rsvg-convert -w 40 -h 40 "$svg" -o "$out/$name@2x.png"
done
if [ "${1:-}" = "--sheet" ] && [ -n "${2:-}" ]; then
  files=("$here"/*.svg)
  width=$(( ${#files[@]} * 20 + 4 ))
  sheet="$(mktemp --suffix .svg)"
  {
    echo "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"$width\" height=\"24\">"
    echo "<rect width=\"$width\" height=\"24\" fill=\"#23262b\"/>"
    i=0
    for svg in "${files[@]}"; do
      inner="$(sed -e 's/^<svg[^>]*>//' -e 's#</svg>$##' "$svg")"
      echo "<g transform=\"translate($(( 4 + i * 20 )),4)\">$inner</g>"
      i=$(( i + 1 ))
    done
    echo "</svg>"
  } > "$sheet"
  rsvg-convert -z 8 "$sheet" -o "$2"
  rm -f "$sheet"
fi
