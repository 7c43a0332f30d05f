#!/usr/bin/env bash
# Retakes every picture the README shows, from the real program under Xvfb:
#   main-window, connected, refused   the bare window (no window manager),
#                                     against a socat echo server on a free
#                                     loopback port typed into the port field
#   desktop                           on IceWM, with the About window open
#   scaled-2x                         at QT_SCALE_FACTOR=2: the main window
#                                     with its menu open, and the About window
#   control-pictures                  the log's row of control bytes from a
#                                     server, at 1x and at QT_SCALE_FACTOR=2
# Usage: tools/take-screenshots.sh [path/to/pellorin]
# Needs xvfb, xdotool, socat, imagemagick, icewm and python3; writes into
# docs/screenshots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/src/pellorin}")
out=$root/docs/screenshots
title='^Pellorin V01.01.00$'

if [ -z "${PELLORIN_SHOT_STAGE:-}" ]; then
  # Each stage has a display of its own, sized for its pictures.
  for stage in plain:640x480 desktop:800x600 scaled:1280x800 pictures:1280x800; do
    PELLORIN_SHOT_STAGE=${stage%%:*} xvfb-run -a -s "-screen 0 ${stage#*:}x24" "$0" "$bin"
  done
  exit
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
window=""
start_program() {
  "$bin" & pids+=($!)
  for _ in $(seq 100); do
    window=$(xdotool search --name "$title" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
  xdotool windowfocus --sync "$window"
  sleep 0.5
}
# The region from the screen's top-left corner to the main window's far
# corner, widened to hold what else is open (a menu, the About window).
shot_region() {  # name, width, height
  import -window root "$out/$1.full.png"
  convert "$out/$1.full.png" -crop "$2x$3+0+0" +repage "$out/$1.png"
  rm "$out/$1.full.png"
}
window_size() { xdotool getwindowgeometry --shell "$window" | awk -F= '/^(WIDTH|HEIGHT)=/ {printf "%s ", $2} END {print ""}'; }

case $PELLORIN_SHOT_STAGE in
  plain)
    port=$(free_port)
    socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork EXEC:cat & echo_server=$!
    pids+=($echo_server)
    start_program
    import -window "$window" "$out/main-window.png"
    # The focus starts in the host field; the port field follows it.
    xdotool key --clearmodifiers Tab ctrl+a; xdotool type --delay 20 "$port"; xdotool key Return; sleep 1
    xdotool type --delay 20 "Hello, echo server"; xdotool key Return; sleep 0.3
    xdotool type --delay 20 "second line"; xdotool key Return; sleep 0.5
    import -window "$window" "$out/connected.png"
    xdotool key alt+d; sleep 0.3
    kill "$echo_server"; sleep 0.3
    xdotool key alt+c; sleep 1
    import -window "$window" "$out/refused.png"
    ;;
  desktop)
    icewm >/dev/null 2>&1 & pids+=($!)
    sleep 1.5
    start_program
    xdotool key alt+a; sleep 1
    import -window root "$out/desktop.png"
    ;;
  scaled)
    export QT_SCALE_FACTOR=2
    start_program
    read -r width height < <(window_size)
    xdotool key alt+m; sleep 0.7
    shot_region scaled-menu "$width" "$height"
    xdotool key Escape Escape; sleep 0.3
    xdotool key alt+a; sleep 1
    shot_region scaled-about "$width" "$height"
    convert "$out/scaled-menu.png" "$out/scaled-about.png" -background white -splice 16x0 +append -chop 16x0 +repage \
      "$out/scaled-2x.png"
    rm "$out/scaled-menu.png" "$out/scaled-about.png"
    ;;
  pictures)
    # Letters and control bytes (NUL, BEL, ESC, DEL, SOH … SUB) in one row.
    for scale in 1 2; do
      port=$(free_port)
      python3 -c 'import socket, sys, time
s = socket.create_server(("127.0.0.1", int(sys.argv[1])))
c, _ = s.accept()
c.sendall(b"A\0B\aC\x1bD\x7fE\x01\x02\x03\x04\x15\x1a")
time.sleep(30)' "$port" &
      server=$!; pids+=($server)
      sleep 1 # the server listens
      QT_SCALE_FACTOR=$scale start_program
      # The client area, whose places the window description gives, starts
      # below the menu bar.
      read -r _ height < <(window_size)
      top=$((height - 287 * scale))
      xdotool key --clearmodifiers Tab ctrl+a; xdotool type --delay 20 "$port"; xdotool key Return; sleep 1
      import -window "$window" "$out/pictures-$scale.png"
      # The log's first two rows: the connection and the server's line.
      convert "$out/pictures-$scale.png" -crop "$((353 * scale))x$((34 * scale))+$((8 * scale))+$((top + 64 * scale))" +repage \
        "$out/pictures-$scale.png"
      kill "${pids[-1]}" "$server"; sleep 0.3
    done
    convert "$out/pictures-1.png" "$out/pictures-2.png" -background white -splice 0x12 -append -chop 0x12 \
      +repage "$out/control-pictures.png"
    rm "$out/pictures-1.png" "$out/pictures-2.png"
    ;;
esac
echo "took the $PELLORIN_SHOT_STAGE pictures"
