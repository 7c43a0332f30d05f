#!/usr/bin/env bash
# Draws the About banner: 320 x 80 pixels in 256 colours, an 8-bit BMP.
# The About window shows it at natural size in a 313 pixel wide picture, so
# the rightmost 7 columns are cut off: keep everything that matters left of
# x = 306. Run from anywhere; writes res/about-banner.bmp. Needs ImageMagick
# and fonts-liberation.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/res/about-banner.bmp"
fonts=/usr/share/fonts/truetype/liberation

# Night blue fading into sea green, left to right; two hosts joined by a
# line with a packet on its way, and a few answer waves from the far host.
convert -size 80x320 gradient:'#0B2545'-'#1D7874' -rotate -90 \
  -fill none -stroke '#2E8F89' -strokewidth 2 \
  -draw 'arc 242,12 298,68 -60,60' -draw 'arc 230,0 310,80 -50,50' \
  -stroke '#8FD1CB' -strokewidth 2 -draw 'line 214,40 262,40' \
  -stroke none -fill '#8FD1CB' -draw 'circle 212,40 212,46' \
  -fill '#FFE34D' -stroke '#0B2545' -strokewidth 1.5 -draw 'circle 270,40 270,49' \
  -stroke none -fill white -draw 'rectangle 235,37 241,43' \
  -font "$fonts/LiberationSans-BoldItalic.ttf" -pointsize 34 -fill '#06182E' -annotate +18+47 'Pellorin' \
  -fill white -annotate +16+45 'Pellorin' \
  -font "$fonts/LiberationSans-Regular.ttf" -pointsize 11 -fill '#BFE3E0' \
  -annotate +18+66 'a small TCP client for trying out servers' \
  -dither FloydSteinberg -colors 256 -type Palette BMP3:"$out"
echo "wrote $out"
