#!/usr/bin/env bash
# Takes the README's screenshots: the real program under Xvfb, connected to a
# socat echo server on loopback port 3456, then a refused attempt.
# Usage: tools/take-screenshots.sh [path/to/pellorin]   (needs xvfb, xdotool, socat, imagemagick)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/src/pellorin}
out=$root/docs/screenshots
if [ -z "${PELLORIN_IN_XVFB:-}" ]; then
  PELLORIN_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$bin"
fi
shot() { import -window root "$out/$1.full.png"; convert "$out/$1.full.png" -crop 372x340+0+0 +repage "$out/$1.png"; rm "$out/$1.full.png"; }

socat TCP-LISTEN:3456,bind=127.0.0.1,reuseaddr,fork EXEC:cat & echo_server=$!
trap 'kill $echo_server $program 2>/dev/null || true' EXIT
sleep 0.5
"$bin" & program=$!
sleep 1.5
window=$(xdotool search --name "Pellorin V01.01.00" | head -1)
xdotool windowfocus --sync "$window"
sleep 0.3
shot main-window
xdotool key Return; sleep 1
xdotool type --delay 20 "Hello, echo server"; xdotool key Return; sleep 0.3
xdotool type --delay 20 "second line"; xdotool key Return; sleep 0.5
shot connected
xdotool key alt+d; sleep 0.3
kill $echo_server; sleep 0.3
xdotool key alt+c; sleep 1
shot refused
