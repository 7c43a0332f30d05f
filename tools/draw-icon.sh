#!/usr/bin/env bash
# Draws the program icon: a 32 x 32 yellow smiley face in 16 colours.
# Run from anywhere; writes res/pellorin.png. Needs ImageMagick.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/res/pellorin.png"
convert -size 32x32 xc:none \
  -fill '#FFFF00' -stroke black -strokewidth 1.5 -draw 'circle 15.5,15.5 15.5,1.5' \
  -fill black -stroke none -draw 'ellipse 11,12 2,3.2 0,360' -draw 'ellipse 20,12 2,3.2 0,360' \
  -fill none -stroke black -strokewidth 2 -draw 'arc 8,10 23,24 20,160' \
  +dither -colors 16 PNG8:"$out"
echo "wrote $out"
