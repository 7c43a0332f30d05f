#!/usr/bin/env bash
# The real program's additions for working by hand, as a person reaches
# them with the keyboard alone: the log's context menu (F6, then Shift+F10)
# and its three views, the data field's Send CR LF and Send Escapes against a
# server that checks the bytes, recalling a text with Up, and Escape giving
# up an attempt to a listener that never answers.
#   e2e_views.sh path/to/pellorin artefact-folder
set -euo pipefail
. "$(dirname "$0")/common.sh"

fail() { echo "e2e_views: $*" >&2; shot failure; exit 1; }
shot() { import -window root "$artefacts/views-$1.png" 2>/dev/null || true; }

work=$(mktemp -d)
servers=""; app=""
cleanup() { kill $servers $app 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# A server that keeps what it receives and answers each line with "ok", and
# a listener whose backlog is full, so that a further connect is never
# answered. Each writes its port to a file once it listens.
python3 - "$work" <<'PY' &
import socket, sys, threading, os
work = sys.argv[1]
def serve():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
    open(work + "/port.tmp", "w").write(str(s.getsockname()[1])); os.rename(work + "/port.tmp", work + "/port")
    while True:
        c, _ = s.accept()
        with open(work + "/received", "ab") as out:
            while True:
                data = c.recv(65536)
                if not data:
                    break
                out.write(data); out.flush()
                if b"\n" in data:
                    c.sendall(b"ok\n")
def black_hole():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)
    port = s.getsockname()[1]
    fillers = []
    for _ in range(3):  # Linux queues backlog + 1 connections; these take every place
        f = socket.socket(); f.setblocking(False)
        try: f.connect(("127.0.0.1", port))
        except BlockingIOError: pass
        fillers.append(f)
    open(work + "/hole.tmp", "w").write(str(port)); os.rename(work + "/hole.tmp", work + "/hole")
    threading.Event().wait()
threading.Thread(target=black_hole, daemon=True).start()
serve()
PY
servers=$!
wait_for 10 test -s "$work/port" -a -s "$work/hole" || fail "the servers did not start"
port=$(cat "$work/port"); hole=$(cat "$work/hole")
: > "$work/received"
received() { printf '%b' "$1" | cmp -s - "$work/received"; }

"$program" > "$artefacts/views-program-output.txt" 2>&1 &
app=$!
window=""
find_window() { window=$(xdotool search --name '^Pellorin V01.01.00$' 2>/dev/null | head -1); [ -n "$window" ]; }
wait_for 10 find_window || fail "the window did not appear"
xdotool windowfocus --sync "$window"

connect_to() {
  xdotool mousemove --window "$window" 115 32 click 1  # the host field
  xdotool key --clearmodifiers ctrl+a; xdotool type --delay 15 localhost
  xdotool key Tab ctrl+a; xdotool type --delay 15 "$1"
  xdotool key Return
}
connected() { ss -Htn state established "( dport = :$port )" | grep -q .; }
connect_to "$port"
wait_for 10 connected || fail "the program did not connect"

# The data field's own menu, from the keyboard: Send CR LF, then Send Escapes.
xdotool key shift+F10 l
xdotool type --delay 15 'HELO there'; xdotool key Return
wait_for 10 received 'HELO there\r\n' || fail "Send CR LF did not send CR LF"
xdotool key shift+F10 e
xdotool type --delay 15 'a\tb\x41\\'; xdotool key Return
wait_for 10 received 'HELO there\r\na\tbA\\\r\n' || fail "Send Escapes did not send the bytes the escapes stand for"
# Up recalls the last text sent; sent again as it stands.
xdotool key Up Return
wait_for 10 received 'HELO there\r\na\tbA\\\r\na\tbA\\\r\n' || fail "Up did not recall the text sent last"
shot 1-sent

# The log's menu from the keyboard: F6 into the log, Shift+F10, then each view.
copy_log() { xdotool key ctrl+a ctrl+c; sleep 0; xclip -o -selection clipboard 2>/dev/null; }
xdotool key F6 shift+F10
shot 2-log-menu
xdotool key t
wait_for 10 bash -c "$(declare -f copy_log); copy_log | grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ok'" ||
  fail "with timestamps the copied log has no time before the server's line"
shot 3-timestamps
xdotool key shift+F10 n
xdotool key F6 Up Return F6
wait_for 10 bash -c "$(declare -f copy_log); copy_log | grep -q '→'" ||
  fail "with sent text on the log does not show what was sent"
shot 4-sent-text
xdotool key shift+F10 h
wait_for 10 bash -c "$(declare -f copy_log); copy_log | grep -Eq '^0{8} [ ▸][0-9A-Fa-f]{2} '" ||
  fail "in hex the copied log is not rows of bytes"
shot 5-hex
xdotool key shift+F10 h shift+F10 t shift+F10 n F6

# Escape gives up an attempt that is never answered; the next Connect works.
xdotool key alt+d
wait_for 10 bash -c "! ss -Htn state established '( dport = :$port )' | grep -q ." || fail "did not disconnect"
connect_to "$hole"
# The listener's own fillers wait there too: only the program's attempt counts.
attempting() { ss -Htnp state syn-sent "( dport = :$hole )" | grep -q pellorin; }
wait_for 10 attempting || fail "no attempt to the listener that never answers"
xdotool key Escape
wait_for 10 bash -c "! ss -Htnp state syn-sent '( dport = :$hole )' | grep -q pellorin" ||
  fail "Escape did not give the attempt up"
shot 6-cancelled
connect_to "$port"
wait_for 10 connected || fail "after Escape the window did not connect again"

xdotool key alt+m x
wait_for 5 bash -c "! kill -0 $app 2>/dev/null" || fail "the program did not exit"
status=0; wait $app || status=$?
app=""
[ $status -eq 0 ] || fail "exit code $status"
echo "e2e_views: passed (screenshots in $artefacts)"
