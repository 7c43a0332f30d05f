"""Listens to the real Pellorin window as a screen reader does: registers
for the AT-SPI events a screen reader presents when the focus is elsewhere
and checks that a server's line, the connection's coming and going, and a
flood of lines reach it, the flood as a few summaries.

Usage: hear_events.py path/to/pellorin   (inside Xvfb and a D-Bus session;
run_in_session.sh sets both up).
"""

import os
import socket
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import GLib
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from outside_checks import check, failures, report  # noqa: E402

WINDOW_TITLE = "^Pellorin V01.01.00$"
LINE = "the loopback server says hello"
FLOOD_LINES = 3000

events = []  # (type, role of the source, its name, event text)


def on_event(event):
    try:
        role = event.source.getRole()
        name = event.source.name or ""
    except Exception:  # the source went away before we asked
        role, name = None, ""
    text = event.any_data if isinstance(event.any_data, str) else ""
    events.append((event.type, role, name, text))


def pump_until(seconds, probe):
    """Delivers events until probe() holds or time is up."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        result = probe()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.02)


def announcements():
    """What the window announced: the names of notifications as they showed."""
    return [name for kind, role, name, _ in events
            if kind.startswith("object:state-changed:showing") and role == pyatspi.ROLE_NOTIFICATION]


def inserted_into_log():
    return "".join(text for kind, role, name, text in events
                   if kind.startswith("object:text-changed:insert") and name == "Log")


def heard(text):
    return lambda: any(text in said for said in announcements())


def main():
    program = sys.argv[1]
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    go = {name: threading.Event() for name in ("line", "flood", "close")}

    def serve():
        connection, _ = server.accept()
        go["line"].wait(30)
        connection.sendall(LINE.encode())
        go["flood"].wait(30)
        for i in range(FLOOD_LINES):
            connection.sendall(b"flood line %d\r\n" % i)
            time.sleep(0.002)  # many chunks, each a line of the log
        go["close"].wait(60)
        connection.close()

    threading.Thread(target=serve, daemon=True).start()

    for kind in ("object:text-changed:insert", "object:state-changed:showing"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    app = subprocess.Popen([program])
    try:
        find = ["xdotool", "search", "--name", WINDOW_TITLE]
        window = pump_until(15, lambda: subprocess.run(find, capture_output=True, text=True).stdout.split())
        if not window:
            print("the window did not appear", file=sys.stderr)
            return 1
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True)
        pump_until(0.3, lambda: False)
        check("nothing is announced before anything happens", not announcements(), repr(announcements()))

        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "15", str(port)], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        connected = f"Connected to localhost:{port}"
        check("the connection is announced", pump_until(10, heard(connected)), repr(announcements()))

        go["line"].set()
        check("the log tells of the inserted line", pump_until(10, lambda: LINE in inserted_into_log()),
              repr(inserted_into_log()[-200:]))
        check("the server's line is announced", pump_until(10, heard(LINE)), repr(announcements()))

        before = len(announcements())
        started = time.monotonic()
        go["flood"].set()
        last = f"flood line {FLOOD_LINES - 1}"
        pump_until(60, lambda: last in inserted_into_log())
        flood_seconds = time.monotonic() - started
        check("a flood is summed up", pump_until(10, heard("more lines")), repr(announcements()[before:]))
        flood = announcements()[before:]
        # One at once, then one every two seconds at most.
        check("a flood is announced a few times, not line by line",
              len(flood) <= 2 + flood_seconds / 2, f"{len(flood)} in {flood_seconds:.1f} s: {flood[:5]!r}")

        # Still within the flood's summaries, the status says it.
        go["close"].set()
        check("the end of the connection is announced", pump_until(15, heard("Disconnected")),
              repr(announcements()[-3:]))
    finally:
        if app.poll() is None:
            app.terminate()
            app.wait(10)

    return report("events")


if __name__ == "__main__":
    sys.exit(main())
