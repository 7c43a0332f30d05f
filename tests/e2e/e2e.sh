#!/usr/bin/env bash
# The real program as a person uses it: under Xvfb, against a socat echo
# server on loopback, driven with xdotool and read back through the clipboard.
#   e2e.sh path/to/pellorin artefact-folder
set -euo pipefail
. "$(dirname "$0")/common.sh"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
fail() { echo "e2e: $*" >&2; shot failure; exit 1; }
shot() { import -window root "$artefacts/$1.png" 2>/dev/null || true; }
# The echo server forks a child for each connection it holds.
connected() { pgrep -P "$echo_server" >/dev/null; }
disconnected() { ! connected; }
received() { printf '%b' "$1" | cmp -s - "$work/received"; }
# The log as a user copies it: click it, select all, copy. Keys and clicks
# reach the window in order, so no pause is needed between them.
copy_log() {
  xdotool mousemove --window "$window" 150 160 click 1
  xdotool key ctrl+a ctrl+c
  xclip -o -selection clipboard 2>/dev/null
}
log_reads() { [ "$(copy_log)" = "$1" ]; }

work=$(mktemp -d)
echo_server=""; app=""
cleanup() { kill $echo_server $app 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

port=$(free_port)
closed_port=$(free_port)
: > "$work/received"
# The echo server also keeps everything it received.
socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork SYSTEM:"tee -a $work/received" &
echo_server=$!
wait_for 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || fail "echo server did not start"
: > "$work/received"

"$program" > "$artefacts/program-output.txt" 2>&1 &
app=$!
window=""
find_window() { window=$(xdotool search --name '^Pellorin V01.01.00$' 2>/dev/null | head -1); [ -n "$window" ]; }
wait_for 10 find_window || fail "the window did not appear"
xdotool windowfocus --sync "$window"
shot 1-start

# Connect by typing in the fields: the focus starts in the host field.
xdotool key --clearmodifiers ctrl+a; xdotool type --delay 15 localhost
xdotool key Tab ctrl+a; xdotool type --delay 15 "$port"
xdotool key Return
wait_for 10 connected || fail "the program did not connect"
shot 2-connected

# Send with the line-end option on, then off (Options > Send NewLine), then on again.
xdotool type --delay 15 'hello'; xdotool key Return
wait_for 10 received 'hello\n' || fail "the server did not receive the first line"
xdotool key alt+o n
xdotool type --delay 15 'world'; xdotool key Return
wait_for 10 received 'hello\nworld' || fail "the server did not receive the second text, without a line end"
xdotool key alt+o n
shot 3-sent

# Disconnect, then try a port nothing listens on.
xdotool key alt+d
wait_for 10 disconnected || fail "the connection did not end"
xdotool key Tab Tab ctrl+a; xdotool type --delay 15 "$closed_port"
xdotool key Return

# Read the log back as a user would, until the refusal has come.
expected="Connected to localhost:$port
hello

world
Disconnected from localhost:$port
Unable to connect - localhost:$closed_port
Host or Port not active."
wait_for 10 log_reads "$expected" || true
shot 4-refused
copy_log > "$artefacts/log.txt" || fail "nothing on the clipboard"
actual=$(cat "$artefacts/log.txt")
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the log does not read as expected"
fi
printf 'hello\nworld' | cmp - "$work/received" || fail "the server did not receive exactly what was sent"

# An empty port: Enter shows the two error boxes, one after the other, and
# the window must be usable afterwards (it once stayed disabled for good).
box_count=0
dismiss_box() {
  local box
  box=$(xdotool search --onlyvisible --name '^Pellorin$' 2>/dev/null | head -1)
  [ -n "$box" ] || return 1
  shot "5-box-$((box_count += 1))"
  xdotool windowfocus --sync "$box" key Return
  wait_for 5 bash -c "! xdotool search --onlyvisible --name '^Pellorin$' 2>/dev/null | grep -qx $box"
}
xdotool key Tab Tab ctrl+a BackSpace Return
wait_for 5 dismiss_box || fail "no box for the empty port's focus failure"
wait_for 5 dismiss_box || fail "no box for the empty port's conversion"
shot 6-after-empty-port
xdotool windowfocus --sync "$window"
# The fields are given back: click the port field, type the port, connect.
xdotool mousemove --window "$window" 256 32 click 1
xdotool key ctrl+a; xdotool type --delay 15 "$port"
xdotool key Return
wait_for 10 connected || fail "after an empty port the window did not connect"
shot 7-connected-again
wait_for 10 log_reads "Connected to localhost:$port" ||
  fail "after an empty port the log does not read as expected: $(copy_log)"
xdotool key alt+d
wait_for 10 disconnected || fail "the second connection did not end"

# Exit by the menu: Menu > Exit.
xdotool key alt+m x
wait_for 5 bash -c "! kill -0 $app 2>/dev/null" || fail "the program did not exit"
status=0; wait $app || status=$?
app=""
[ $status -eq 0 ] || fail "exit code $status"
echo "e2e: passed (screenshots in $artefacts)"
