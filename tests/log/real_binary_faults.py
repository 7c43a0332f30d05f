"""The real Pellorin under faults of its log, checked from outside.

Usage: real_binary_faults.py path/to/pellorin [tampered] [memory]
(inside Xvfb and a D-Bus session; tests/accessibility/run_in_session.sh
sets both up).

tampered: a loopback server sends 150 MiB of 16-byte numbered records; once
  the log has spilled them, bytes of its spill file are overwritten through
  /proc/PID/fd/N; Home, End and Home again in the log must leave the
  program alive, the first line and the last record readable.
memory: the program runs under an address-space limit (prlimit --as) and a
  server floods it in 1 MiB chunks; it must stay alive, and its log must
  say that reading paused; then a screen reader reads lines all through
  the log and selects all of it, and the keys scroll through it, with the
  program still alive and the first line intact. Left out for a program
  built with AddressSanitizer, which reserves more address space than any
  limit.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from outside_checks import failures, report, wait_for, walk  # noqa: E402

WINDOW_TITLE = "^Pellorin V01.01.00$"
FULL_NOTICE = "The log is full"


def find_log(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            for node, _ in walk(app):
                if node.name == "Log" and node.getRole() in {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY}:
                    return node
    return None


class Server:
    """One connection on loopback: sends `chunks` (an iterator) and holds the
    connection open until closed."""

    def __init__(self, chunks, pause=0.0):
        self.listen = socket.socket()
        self.listen.bind(("127.0.0.1", 0))
        self.listen.listen(1)
        self.port = self.listen.getsockname()[1]
        self.sent = 0
        self.done = False
        self.connection = None
        threading.Thread(target=self.serve, args=(chunks, pause), daemon=True).start()

    def serve(self, chunks, pause):
        self.connection, _ = self.listen.accept()
        try:
            for chunk in chunks:
                self.connection.sendall(chunk)
                self.sent += len(chunk)
                if pause:
                    time.sleep(pause)
        except OSError:
            return
        self.done = True


def connect(server):
    """Types the server's address into the window and presses Enter; the
    keys reach the window in order once it has the focus."""
    window = wait_for(15, lambda: subprocess.run(
        ["xdotool", "search", "--name", WINDOW_TITLE], capture_output=True, text=True).stdout.split())
    if not window:
        raise SystemExit("the window did not appear")
    subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "15", "127.0.0.1"], check=True)
    subprocess.run(["xdotool", "key", "Tab", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "15", str(server.port)], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    if not wait_for(30, lambda: server.connection is not None):
        raise SystemExit("the program did not connect")


def click_log(log):
    extents = log.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                    str(extents.y + extents.height // 2), "click", "1"], check=True)
    return wait_for(15, lambda: log.getState().contains(pyatspi.STATE_FOCUSED))


def keys_handled(log, keys):
    """Presses `keys` in the log, then Ctrl+A: once everything is selected,
    the keys before it have been handled too."""
    for key in keys:
        subprocess.run(["xdotool", "key", key], check=True)
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)

    def all_selected():
        text = log.queryText()
        return text.getNSelections() == 1 and tuple(text.getSelection(0)) == (0, text.characterCount)
    return wait_for(30, all_selected)


def uses_address_sanitizer(program):
    """AddressSanitizer reserves more address space than any limit allows;
    a binary built with it, however, names its runtime."""
    with open(program, "rb") as binary:
        return b"__asan_init" in binary.read()


def log_text(log, begin, end):
    text = log.queryText()
    return text.getText(begin, min(end, text.characterCount))


def spill_fd(pid, cache):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith(cache) and target.endswith("(deleted)"):
            return fd
    return None


def records(count):
    batch = 65536
    for first in range(0, count, batch):
        yield b"".join(b"%015d\n" % n for n in range(first, min(count, first + batch)))


def tampered(program, failures):
    cache = tempfile.mkdtemp()
    count = (150 << 20) // 16
    server = Server(records(count))
    app = subprocess.Popen([program], env=dict(os.environ, XDG_CACHE_HOME=cache))
    try:
        connect(server)
        if not wait_for(300, lambda: server.done):
            failures.append(f"tampered: the server sent only {server.sent} bytes")
            return
        fd = wait_for(30, lambda: spill_fd(app.pid, cache))
        path = f"/proc/{app.pid}/fd/{fd}"
        if fd is None or not wait_for(60, lambda: os.path.getsize(path) > (100 << 20)):
            failures.append("tampered: no spill file of the expected size")
            return
        # 16 bytes every 4 MiB: the start, the middle and whatever the view
        # reads; the first block (2 MiB, with the first line) is left whole.
        with open(path, "r+b") as spill:
            for offset in range(3 << 20, os.path.getsize(path), 4 << 20):
                spill.seek(offset)
                spill.write(b"tampered-bytes!!")
        log = wait_for(15, lambda: find_log(app.pid))
        if log is None:
            failures.append("tampered: no log in the accessibility tree")
            return
        if not click_log(log):
            failures.append("tampered: the log never took the focus")
            return
        if not keys_handled(log, ("Home", "End", "Page_Up", "Home", "Page_Down")):
            failures.append("tampered: the keys were never handled"
                            + (f" (the program ended with {app.returncode})" if app.poll() is not None else ""))
            return
        if app.poll() is not None:
            failures.append(f"tampered: the program ended with {app.returncode}")
            return
        first = log_text(log, 0, 40)
        if not first.startswith("Connected to 127.0.0.1:"):
            failures.append(f"tampered: the first line reads {first!r}")
        characters = log.queryText().characterCount
        last = b"%015d" % (count - 1)
        tail = log_text(log, characters - 64, characters)
        if last.decode() not in tail:
            failures.append(f"tampered: the last record is not at the end: {tail!r}")
    finally:
        if app.poll() is None:
            app.terminate()
            app.wait(10)
        shutil.rmtree(cache, ignore_errors=True)


def memory(program, failures):
    cache = tempfile.mkdtemp()
    limit = int(os.environ.get("PELLORIN_FAULTS_AS_MIB", "350")) << 20
    chunk = bytes((ord("a") + i % 26) for i in range(1 << 20))
    server = Server((chunk for _ in range(400)), pause=0.001)
    app = subprocess.Popen(["prlimit", f"--as={limit}", "--", program],
                           env=dict(os.environ, XDG_CACHE_HOME=cache))
    try:
        connect(server)
        # Until the flood is in or has stopped moving for a while.
        last = [-1, time.monotonic()]

        def settled():
            if server.sent != last[0]:
                last[:] = [server.sent, time.monotonic()]
            return server.done or time.monotonic() - last[1] > 15 or app.poll() is not None
        wait_for(600, settled)
        if app.poll() is not None:
            failures.append(f"memory: the program ended with {app.returncode} after {server.sent} bytes")
            return
        log = wait_for(15, lambda: find_log(app.pid))
        if log is None:
            failures.append("memory: no log in the accessibility tree")
            return

        def notice_shown():
            characters = log.queryText().characterCount
            step = 32 << 10  # the log tells a screen reader at most 64 KiB at a time
            return any(FULL_NOTICE in log_text(log, max(0, begin - 100), begin + step)
                       for begin in range(0, characters, step))
        said = wait_for(30, lambda: app.poll() is not None or notice_shown(), every=2) and app.poll() is None
        characters = log.queryText().characterCount if app.poll() is None else 0
        if app.poll() is not None:
            failures.append(f"memory: the program ended with {app.returncode} after {server.sent} bytes")
            return
        if not said:
            failures.append(f"memory: the log never says it paused ({server.sent} bytes sent, "
                            f"{characters} characters in the log)")
        # What a screen reader does with a log it reads back under the
        # limit: lines at offsets all through it, then everything selected;
        # and the user scrolling through it with the keys.
        try:
            text = log.queryText()
            for offset in range(0, characters, max(1, characters // 16)):
                text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
            text.addSelection(0, characters)
        except Exception as error:  # the bus says so when the program is gone
            failures.append(f"memory: a screen reader's call failed: {error}")
        try:
            if app.poll() is None and (not click_log(log)
                                       or not keys_handled(log, ("Home", "Page_Down", "End", "Page_Up", "Home"))):
                failures.append("memory: the keys were never handled")
        except Exception as error:
            failures.append(f"memory: the log could not be asked after the keys: {error}")
        if app.poll() is not None:
            failures.append(f"memory: the program ended with {app.returncode} while read and scrolled")
        elif not log_text(log, 0, 40).startswith("Connected to 127.0.0.1:"):
            failures.append(f"memory: the first line reads {log_text(log, 0, 40)!r}")
    finally:
        if app.poll() is None:
            app.terminate()
            app.wait(10)
        shutil.rmtree(cache, ignore_errors=True)


def main():
    program = sys.argv[1]
    scenarios = sys.argv[2:] or ["tampered", "memory"]
    for scenario in scenarios:
        if scenario == "memory" and uses_address_sanitizer(program):
            print("memory: left out, the program is built with AddressSanitizer")
            continue
        {"tampered": tampered, "memory": memory}[scenario](program, failures)
    return report("log faults")


if __name__ == "__main__":
    sys.exit(main())
