#!/usr/bin/env bash
# Draws the About banner: 320 x 80 pixels in 256 colours, an 8-bit BMP, and
# the same picture drawn at twice the size (about-banner@2x.png) for screens
# scaled by two or more, where the small one would be blurred by scaling.
# The About window shows it at natural size in a 313 pixel wide picture, so
# the rightmost 7 columns are cut off: keep everything that matters left of
# x = 306. Run from anywhere; writes into res/. Needs ImageMagick and
# fonts-liberation.
set -euo pipefail
res="$(cd "$(dirname "$0")/.." && pwd)/res"
fonts=/usr/share/fonts/truetype/liberation

draw() {  # scale, output
  local s=$1 out=$2
  # Every length below is given at scale 1 and multiplied here.
  n() { awk -v s="$s" -v v="$1" 'BEGIN { print v * s }'; }
  p() { echo "$(n "$1"),$(n "$2")"; }
  # An answer wave: a 2 pixel wide ring sector round the far host (270,40),
  # filled rather than stroked, since ImageMagick closes thick open arcs.
  wave() {  # radius, from degrees, to degrees
    awk -v s="$s" -v r="$1" -v a0="$2" -v a1="$3" 'BEGIN {
      pi = atan2(0, -1); cx = 270 * s; cy = 40 * s; ro = (r + 1) * s; ri = (r - 1) * s
      c0 = cos(a0 * pi / 180); s0 = sin(a0 * pi / 180); c1 = cos(a1 * pi / 180); s1 = sin(a1 * pi / 180)
      printf "path '\''M %.2f,%.2f A %g,%g 0 0,1 %.2f,%.2f L %.2f,%.2f A %g,%g 0 0,0 %.2f,%.2f Z'\''",
        cx + ro * c0, cy + ro * s0, ro, ro, cx + ro * c1, cy + ro * s1,
        cx + ri * c1, cy + ri * s1, ri, ri, cx + ri * c0, cy + ri * s0
    }'
  }
  # Night blue fading into sea green, left to right; two hosts joined by a
  # line with a packet on its way, and a few answer waves from the far host.
  convert -size "$(n 80)x$(n 320)" gradient:'#0B2545'-'#1D7874' -rotate -90 \
    -stroke none -fill '#2E8F89' \
    -draw "$(wave 28 -60 60)" -draw "$(wave 40 -50 50)" \
    -stroke '#8FD1CB' -strokewidth "$(n 2)" -draw "line $(p 214 40) $(p 262 40)" \
    -stroke none -fill '#8FD1CB' -draw "circle $(p 212 40) $(p 212 46)" \
    -fill '#FFE34D' -stroke '#0B2545' -strokewidth "$(n 1.5)" -draw "circle $(p 270 40) $(p 270 49)" \
    -stroke none -fill white -draw "rectangle $(p 235 37) $(p 241 43)" \
    -font "$fonts/LiberationSans-BoldItalic.ttf" -pointsize "$(n 34)" -fill '#06182E' \
    -annotate "+$(n 18)+$(n 47)" 'Pellorin' \
    -fill white -annotate "+$(n 16)+$(n 45)" 'Pellorin' \
    -font "$fonts/LiberationSans-Regular.ttf" -pointsize "$(n 11)" -fill '#BFE3E0' \
    -annotate "+$(n 18)+$(n 66)" 'a small TCP client for trying out servers' \
    -dither FloydSteinberg -colors 256 -type Palette "$out"
  echo "wrote $out"
}

draw 1 "BMP3:$res/about-banner.bmp"
draw 2 "PNG8:$res/about-banner@2x.png"
