#!/usr/bin/env bash
# The real program on Qt's Wayland platform under a real compositor: weston
# with its X11 backend inside Xvfb, so xdotool's keys and clicks reach the
# program as Wayland input through the compositor. It connects to a socat
# echo server on loopback, sends a line, copies its log back to the server,
# lives through the compositor's own maximise binding and a click on the
# maximise box Qt draws in the title bar, and keeps its size when its edge
# and corner are dragged.
#   weston_e2e.sh path/to/pellorin artefact-folder
set -euo pipefail
program=$1
artefacts=$2
mkdir -p "$artefacts"
artefacts=$(cd "$artefacts" && pwd)

if [ -z "${PELLORIN_WESTON_IN_XVFB:-}" ]; then
  PELLORIN_WESTON_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$@"
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
fail() { echo "weston e2e: $*" >&2; shot failure; exit 1; }
shot() { import -window root "$artefacts/$1.png" 2>/dev/null || true; }
wait_for() {  # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

work=$(mktemp -d)
weston_pid=""; echo_server=""; app=""
cleanup() { kill $app $echo_server $weston_pid 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# A compositor of our own: its own runtime folder and socket.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No on-screen keyboard popping up over the window when a field takes the focus.
printf '[core]\nidle-time=0\n[input-method]\npath=\n' > "$work/weston.ini"
weston --backend=x11-backend.so --use-pixman --width=640 --height=480 --socket=pellorin-test \
  --config="$work/weston.ini" > "$artefacts/weston-output.txt" 2>&1 &
weston_pid=$!
wait_for 10 test -S "$XDG_RUNTIME_DIR/pellorin-test" || fail "weston did not start"

port=$(free_port)
: > "$work/received"
socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork SYSTEM:"tee -a $work/received" &
echo_server=$!
wait_for 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || fail "echo server did not start"
: > "$work/received"

# Under LeakSanitizer: what Qt's Wayland plugin leaves at exit is its own.
here=$(cd "$(dirname "$0")" && pwd)
lsan_base=$(sed -n 's/.*suppressions=\([^:]*\).*/\1/p' <<<"${LSAN_OPTIONS:-}")
cat ${lsan_base:+"$lsan_base"} "$here/wayland-lsan.supp" > "$work/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:-}${LSAN_OPTIONS:+:}suppressions=$work/lsan.supp"

WAYLAND_DISPLAY=pellorin-test QT_QPA_PLATFORM=wayland "$program" > "$artefacts/program-output.txt" 2>&1 &
app=$!
alive() { kill -0 "$app" 2>/dev/null || fail "the program ended: $(cat "$artefacts/program-output.txt")"; }

# The window is found on the screen by the smiley in its title bar (the
# only pure yellow there); everything else is placed from it.
icon=""
find_icon() {
  import -window root "$work/screen.png" 2>/dev/null || return 1
  icon=$(convert "$work/screen.png" -fuzz 5% -fill black +opaque '#FFFF00' -fill white -opaque '#FFFF00' \
    -trim -format '%X %Y %w' info: 2>/dev/null | tr -d +) || return 1
  [ "$(cut -d' ' -f3 <<<"$icon")" -gt 8 ]
}
wait_for 15 find_icon || { alive; fail "the window did not appear"; }
read -r icon_x icon_y _ <<<"$icon"
shot 1-start
click() { xdotool mousemove $((icon_x + $1)) $((icon_y + $2)) click 1; }

# Connect: the focus starts in the host field.
xdotool key ctrl+a; xdotool type --delay 15 localhost
xdotool key Tab ctrl+a; xdotool type --delay 15 "$port"
xdotool key Return
sleep 1
xdotool type --delay 15 hello; xdotool key Return
wait_for 5 grep -qx hello "$work/received" || { alive; fail "the server did not receive the line"; }
shot 2-sent

window_at_rest() {  # the window neither moved nor grew
  find_icon && [ "$icon" = "$icon_x $icon_y $(cut -d' ' -f3 <<<"$icon")" ]
}

# The compositor maximises the window on its own (Super+Shift+M), then the
# maximise box of the title bar asks it to.
xdotool key super+shift+m
sleep 1
alive
wait_for 5 window_at_rest || fail "the window changed after the compositor's maximise: $icon"
shot 3-after-compositor-maximise
click 324 8
sleep 1
alive
wait_for 5 window_at_rest || fail "the window changed after the maximise box: $icon"
shot 4-after-maximise-box

# Dragging the window's right edge, then its bottom-right corner, leaves it
# as it was: the frame does not grow beside contents of fixed size. What
# lies to the right of the window and below it is the same before and after.
around() {
  xdotool mousemove $((icon_x + 100)) $((icon_y + 250))
  sleep 0.3
  import -window root "$work/around.png" 2>/dev/null || return 1
  convert "$work/around.png" \( +clone -crop 60x200+$((icon_x + 372))+$((icon_y + 40)) +repage \) \
    \( -clone 0 -crop 300x30+$((icon_x - 10))+$((icon_y + 338)) +repage \) -delete 0 -format '%#\n' info:
}
drag() {  # x y dx dy, from the icon
  xdotool mousemove $((icon_x + $1)) $((icon_y + $2)) mousedown 1
  for step in 1 2 3 4 5; do
    sleep 0.1
    xdotool mousemove $((icon_x + $1 + $3 * step / 5)) $((icon_y + $2 + $4 * step / 5))
  done
  sleep 0.2
  xdotool mouseup 1
}
untouched=$(around)
drag 363 150 120 0
sleep 0.5
alive
same_around() { [ "$(around)" = "$untouched" ]; }
wait_for 5 same_around || fail "the window grew when its edge was dragged"
drag 363 329 100 60
sleep 0.5
alive
wait_for 5 same_around || fail "the window grew when its corner was dragged"
wait_for 5 window_at_rest || fail "the window moved after the drags: $icon"
shot 5-after-edge-drags

# Still connected and still receiving: copy the whole log and send it back.
click 176 205
xdotool key ctrl+a ctrl+c
click 100 82
xdotool key ctrl+a ctrl+v Return
wait_for 5 grep -q "Connected to localhost:$port" "$work/received" ||
  { alive; fail "the log did not come back: $(cat "$work/received")"; }
grep -q "hello" <(tail -n +2 "$work/received") || fail "the echoed line is not in the log: $(cat "$work/received")"
shot 6-log-sent-back

# Exit by the menu: Menu > Exit. Under the sanitizers on a busy machine the
# menu's popup can take longer to be mapped than the next key takes to
# arrive, so a try whose menu never opened is made again (at most three,
# each shown in a screenshot); the leak check at exit takes a while too.
exited() { ! kill -0 "$app" 2>/dev/null; }
# The pointer away from where the menu opens: no item is hovered into.
xdotool mousemove $((icon_x + 200)) $((icon_y + 315))
for try in 1 2 3; do
  xdotool key alt+m; sleep 1; shot "7-menu-try-$try"; xdotool key x
  wait_for 30 exited && break
  echo "weston e2e: the menu did not exit the program on try $try" >&2
  xdotool key Escape
done
exited || fail "the program did not exit"
status=0; wait "$app" || status=$?
app=""
[ $status -eq 0 ] || fail "exit code $status"
echo "weston e2e: passed (screenshots in $artefacts)"
