"""What the real Pellorin costs while a server talks steadily, and how long
it takes to show its window.

Usage (inside Xvfb and a D-Bus session, which
tests/accessibility/run_in_session.sh sets up; give it the script's absolute
path, as it looks for a bare or relative name in its own folder):
  run_in_session.sh /usr/bin/python3 $PWD/bench/paced_stream.py build/src/pellorin
      [--seconds 5] [--runs 5]
  run_in_session.sh /usr/bin/python3 $PWD/bench/paced_stream.py build/src/pellorin
      --startup N

Paced stream (the default): a loopback server sends a 16-byte line every
millisecond on a fixed schedule once the program has connected; after a
second to settle, the program's CPU time (all threads, user and system) is
taken over --seconds of wall time and printed as a percentage of one core,
with the X server's over the same window beside it, since the X server does
the painting. The program runs with a fresh cache folder each time and is
ended between runs, as on a desktop without a screen reader: the session's
order to keep Qt's AT-SPI bridge on is not passed to it.

--startup N: starts the program N times and prints the time from starting
it until its main window is mapped, watched through the X server's own map
notifications rather than by polling.
"""

import argparse
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "log"))
from real_binary_faults import Server, connect, wait_for  # noqa: E402

LINE_PERIOD = 0.001
TICKS = os.sysconf("SC_CLK_TCK")


class PacedLines:
    """Numbered 16-byte lines, each due at start + n ms: a late line is sent
    at once, so a hiccup does not push the schedule back."""

    def __init__(self):
        self.stop = threading.Event()

    def __iter__(self):
        start = time.monotonic()
        n = 0
        while not self.stop.is_set():
            delay = start + n * LINE_PERIOD - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            yield b"%015d\n" % n
            n += 1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The command name may hold spaces and parentheses: fields count
        # from the last ')'; utime and stime are the 14th and 15th.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def x_server_pid():
    """The Xvfb that run_in_session.sh started: a child of one of this
    process's ancestors. None when the display is someone else's."""
    ancestors = set()
    pid = os.getpid()
    while pid > 1:
        pid = parent_of(pid)
        ancestors.add(pid)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if comm.read().strip() == "Xvfb" and parent_of(int(entry)) in ancestors:
                    return int(entry)
        except OSError:
            continue
    return None


def program_environment(cache):
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    return env


def stop_program(app):
    if app.poll() is None:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def paced_run(program, seconds, xvfb):
    """Returns (program %, Xvfb % or None, lines sent in the window)."""
    cache = tempfile.mkdtemp()
    lines = PacedLines()
    server = Server(iter(lines))
    app = subprocess.Popen([program], env=program_environment(cache))
    try:
        connect(server)
        if not wait_for(15, lambda: server.sent > 0):
            raise SystemExit("the program did not connect to the server")
        time.sleep(1)
        sent_before = server.sent
        x_before = cpu_seconds(xvfb) if xvfb else 0.0
        before = cpu_seconds(app.pid)
        begin = time.monotonic()
        time.sleep(seconds)
        after = cpu_seconds(app.pid)
        x_after = cpu_seconds(xvfb) if xvfb else 0.0
        elapsed = time.monotonic() - begin
        sent = server.sent - sent_before
        if app.poll() is not None:
            raise SystemExit(f"the program ended with {app.returncode} during the stream")
        x_percent = 100 * (x_after - x_before) / elapsed if xvfb else None
        return 100 * (after - before) / elapsed, x_percent, sent // 16
    finally:
        lines.stop.set()
        stop_program(app)
        if server.connection is not None:
            server.connection.close()
        server.listen.close()
        shutil.rmtree(cache, ignore_errors=True)


def paced(program, seconds, runs):
    xvfb = x_server_pid()
    if xvfb is None:
        print("no Xvfb of this session found: its CPU is left out", file=sys.stderr)
    own, x_server, sent = [], [], []
    for k in range(1, runs + 1):
        percent, x_percent, lines = paced_run(program, seconds, xvfb)
        own.append(percent)
        sent.append(lines)
        print(f"paced.run{k}.cpu_percent_of_core: {percent:.1f}")
        if x_percent is not None:
            x_server.append(x_percent)
            print(f"paced.run{k}.xvfb_cpu_percent_of_core: {x_percent:.1f}")
        print(f"paced.run{k}.lines_sent: {lines}", flush=True)
    print(f"paced.cpu_percent_median: {statistics.median(own):.1f}")
    print(f"paced.cpu_percent_max: {max(own):.1f}")
    if x_server:
        print(f"paced.xvfb_cpu_percent_median: {statistics.median(x_server):.1f}")
        print(f"paced.xvfb_cpu_percent_max: {max(x_server):.1f}")
    print(f"paced.lines_sent_per_run: {' '.join(map(str, sent))} (due {round(seconds / LINE_PERIOD)})")


class MapWatch:
    """The windows mapped on the display, as the X server reports them to
    xev: (time read, window id) for each one that is not override-redirect."""

    def __init__(self):
        self.events = queue.Queue()
        # Line-buffered, or xev's notifications would wait in its stdio buffer.
        self.xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                    stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        mapped = False
        for line in self.xev.stdout:
            now = time.monotonic()
            if line.startswith("MapNotify event"):
                mapped, at = True, now
            elif mapped:
                mapped = False
                found = re.search(r"window (0x[0-9a-f]+), override NO", line)
                if found:
                    self.events.put((at, int(found.group(1), 16)))

    def close(self):
        self.xev.terminate()
        self.xev.wait()


def window_pid(window):
    said = subprocess.run(["xprop", "-id", str(window), "_NET_WM_PID"],
                          capture_output=True, text=True).stdout
    found = re.search(r"= (\d+)", said)
    return int(found.group(1)) if found else None


def startup(program, runs):
    watch = MapWatch()
    # xev asks for the notifications right after it starts; give it that
    # moment before the first program does.
    time.sleep(0.5)
    if watch.xev.poll() is not None:
        raise SystemExit("xev did not start")
    figures = []
    try:
        for k in range(1, runs + 1):
            while not watch.events.empty():
                watch.events.get()
            cache = tempfile.mkdtemp()
            begin = time.monotonic()
            app = subprocess.Popen([program], env=program_environment(cache))
            try:
                while True:
                    try:
                        at, window = watch.events.get(timeout=max(0.1, begin + 30 - time.monotonic()))
                    except queue.Empty:
                        raise SystemExit(f"startup run {k}: no window within 30 s") from None
                    if window_pid(window) == app.pid:
                        break
            finally:
                stop_program(app)
                shutil.rmtree(cache, ignore_errors=True)
            figures.append(1000 * (at - begin))
            print(f"startup.run{k}.ms: {figures[-1]:.0f}", flush=True)
    finally:
        watch.close()
    print(f"startup.ms_median: {statistics.median(figures):.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--startup", type=int, metavar="N",
                        help="time N starts until the window is shown instead")
    options = parser.parse_args()
    if options.startup:
        startup(options.program, options.startup)
    else:
        paced(options.program, options.seconds, options.runs)


if __name__ == "__main__":
    main()
