#!/usr/bin/env bash
# The real binary with a gigabyte log, by hand (too heavy for the suite):
# floods 1 GiB from a loopback server, saves both kinds and compares the
# received bytes with what was sent (sha256), finds a marker sent first and
# one sent last (reading the selection back through the clipboard), and
# cancels a save. Prints what it saw; screenshots go to the output folder.
#   bench/save_find_real_binary.sh path/to/pellorin output-folder
set -uo pipefail
prog=$1
out=$2; rm -rf "$out"; mkdir -p "$out"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$out/display" 2>/dev/null & X=$!
until [ -s "$out/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$out/display")
shot() { import -window root $out/$1.png 2>/dev/null; }
python3 - $out <<'PY' & S=$!
import socket, hashlib, os, sys, time
out = sys.argv[1]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", 0)); s.listen(1)
open(out + "/port", "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
h = hashlib.sha256()
def send(b):
    c.sendall(b); h.update(b)
send(b"MARKER-FIRST-7f3a\n")
block = os.urandom(1 << 20)
for i in range(1024):
    send(block)
send(b"\nMARKER-LAST-91c2\n")
open(out + "/sent.sha256", "w").write(h.hexdigest())
open(out + "/sent.done", "w").write("1")
time.sleep(3600)
PY
until [ -s "$out/port" ]; do sleep 0.1; done
port=$(cat "$out/port")
$prog > $out/program.txt 2>&1 & P=$!
sleep 2
W=$(xdotool search --name '^Pellorin V01.01.00$' | head -1)
xdotool windowfocus --sync $W
xdotool key ctrl+a; xdotool type localhost; xdotool key Tab ctrl+a; xdotool type "$port"; xdotool key Return
t0=$(date +%s.%N)
until [ -f $out/sent.done ]; do sleep 0.2; done
# Everything read: nothing waits in the connection's queues.
until ss -Htn state established "( sport = :$port )" | awk '{exit !($1==0 && $2==0)}'; do sleep 0.2; done
t1=$(date +%s.%N); echo "flood of 1 GiB read in $(echo "$t1 - $t0" | bc) s"
grep VmRSS /proc/$P/status
shot 1-flooded
save() {  # name
  xdotool windowfocus --sync $W  # no window manager gives the focus back
  xdotool key ctrl+s; sleep 1.5; shot "dialog-$1"
  xdotool type --delay 10 "$out/$1"; xdotool key Return
}
xdotool key F6
s0=$(date +%s.%N); save received.bin
until [ -f $out/received.bin ] && ! xdotool search --name 'Saving' >/dev/null 2>&1; do sleep 0.2; done
sleep 1; s1=$(date +%s.%N); echo "received.bin saved in about $(echo "$s1 - $s0" | bc) s (dialog included)"
echo "sent     $(cat $out/sent.sha256)"
echo "received $(sha256sum $out/received.bin | cut -d' ' -f1)"
save log.txt
until [ -f $out/log.txt ] && ! xdotool search --name 'Saving' >/dev/null 2>&1; do sleep 0.2; done
sleep 1; ls -l $out/received.bin $out/log.txt; head -c 80 $out/log.txt | od -c | head -3
grep -c MARKER $out/log.txt
# Find the first marker (from the end: goes round), then the last one.
find_text() {
  xdotool windowfocus --sync $W
  xdotool key ctrl+f; sleep 1; xdotool key ctrl+a; xdotool type --delay 10 "$1"; xdotool key Return; sleep 40; shot "find-$1"
  xdotool key Escape; sleep 0.5; xdotool windowfocus --sync $W; xdotool key ctrl+c; sleep 0.3; echo "selected after finding $1: $(xclip -o -selection clipboard)"
}
find_text MARKER-FIRST-7f3a
find_text MARKER-LAST-91c2
# Cancel a save.
save cancelled.log; sleep 0.8; shot progress; xdotool key Escape; sleep 2
ls $out/cancelled.log 2>/dev/null && echo "CANCELLED FILE LEFT" || echo "cancelled save left no file"
ls -la $out | grep -v png
shot end
kill $P $S $X
