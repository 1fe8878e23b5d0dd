#!/usr/bin/env bash
# Renders the program's own pictures from their SVG sources in
# src/kelvo/skin/artwork/ into the PNG files kept beside them (the build
# compiles those PNG files into the program and needs no SVG tool):
#   kelvo.svg    the application icon   -> kelvo-<size>.png, the sizes of
#                                          window icons and desktop menus
#   banner.svg   the login banner       -> banner.png
#   desktop.svg  the peer's desktop on the remote-assistance page -> desktop.png
#   tools/*.svg  the tool-bar pictures  -> tools/*.png, 16 x 16
# Run by hand after changing a source. Needs rsvg-convert (Debian package
# librsvg2-bin) and the font "DejaVu Sans" (fonts-dejavu-core) for the banner.
set -euo pipefail
art="$(cd "$(dirname "$0")/.." && pwd)/src/kelvo/skin/artwork"
command -v rsvg-convert >/dev/null || { echo "render-artwork.sh: needs rsvg-convert (apt-get install librsvg2-bin)" >&2; exit 1; }

for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "$art/kelvo-$size.png" "$art/kelvo.svg"
done
# The banner takes the icon from kelvo.svg beside it.
(cd "$art" && rsvg-convert -o banner.png banner.svg)
rsvg-convert -o "$art/desktop.png" "$art/desktop.svg"
for source in "$art"/tools/*.svg; do
  rsvg-convert -w 16 -h 16 -o "${source%.svg}.png" "$source"
done
