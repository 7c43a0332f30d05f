#!/usr/bin/env bash
# Draws the program icon, a yellow smiley face: res/pellorin.png at 32 x 32
# in 16 colours (the window icon, also installed as the 32 x 32 theme icon),
# and res/icons/NxN/pellorin.png at the larger sizes desktops ask the hicolor
# theme for (48, 64, 128, 256), drawn from the same shapes at each size
# rather than scaled up from the small one. Run from anywhere; needs
# ImageMagick.
set -euo pipefail
res="$(cd "$(dirname "$0")/.." && pwd)/res"

draw() {  # size, then the output options and file
  local size=$1; shift
  # The shapes are given on the 32-pixel grid and scaled to the size.
  local k
  k=$(awk -v s="$size" 'BEGIN { print s / 32 }')
  s() { awk -v k="$k" -v v="$1" 'BEGIN { printf "%g", v * k }'; }
  convert -size "${size}x${size}" xc:none \
    -fill '#FFFF00' -stroke black -strokewidth "$(s 1.5)" \
    -draw "circle $(s 15.5),$(s 15.5) $(s 15.5),$(s 1.5)" \
    -fill black -stroke none \
    -draw "ellipse $(s 11),$(s 12) $(s 2),$(s 3.2) 0,360" \
    -draw "ellipse $(s 20),$(s 12) $(s 2),$(s 3.2) 0,360" \
    -fill none -stroke black -strokewidth "$(s 2)" \
    -draw "arc $(s 8),$(s 10) $(s 23),$(s 24) 20,160" \
    "$@"
  echo "wrote ${*: -1}"
}

draw 32 +dither -colors 16 PNG8:"$res/pellorin.png"
for size in 48 64 128 256; do
  mkdir -p "$res/icons/${size}x${size}"
  draw "$size" -strip -depth 8 "$res/icons/${size}x${size}/pellorin.png"
done
