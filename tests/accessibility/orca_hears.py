"""Runs the screen reader Orca against the real Pellorin window and checks,
in Orca's own debug log, that it would speak what the server sends and the
connection's coming and going, although the focus is never on the log.

Usage: orca_hears.py path/to/pellorin   (inside Xvfb and a D-Bus session;
run_in_session.sh sets both up). Orca sets the accessibility bus's
ScreenReaderEnabled flag itself, which is what turns Qt's bridge on: the
program is started without being told to bridge.
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from outside_checks import check, failures, report, wait_for  # noqa: E402

WINDOW_TITLE = "^Pellorin V01.01.00$"
LINE = "the loopback server says hello"

def spoken(debug_file):
    """What Orca has said so far, one utterance a line. Orca writes its log
    in blocks, so each look also presses Shift, which makes Orca log enough
    to push out what it has said before."""
    subprocess.run(["xdotool", "key", "shift"], check=False)
    with open(debug_file, encoding="utf-8", errors="replace") as log:
        return [line.split("SPEECH OUTPUT: ", 1)[1].strip() for line in log if "SPEECH OUTPUT: " in line]


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp()
    debug_file = os.path.join(work, "orca-debug.out")
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    send_line = threading.Event()

    def serve():
        connection, _ = server.accept()
        send_line.wait(30)
        connection.sendall(LINE.encode())
        time.sleep(4)  # longer than the announcer's interval
        connection.close()

    threading.Thread(target=serve, daemon=True).start()

    env = dict(os.environ)
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    # Speech itself is not needed: Orca logs every utterance it makes.
    orca = subprocess.Popen(
        ["orca", "--replace", "-u", os.path.join(work, "prefs"), "--debug-file", debug_file],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        if not wait_for(20, lambda: os.path.exists(debug_file) and os.path.getsize(debug_file) > 0):
            print("orca did not start", file=sys.stderr)
            return 1
        time.sleep(2)  # Orca is listening once it has loaded its scripts
        app = subprocess.Popen([program], env=env)
        find = ["xdotool", "search", "--name", WINDOW_TITLE]
        window = wait_for(10, lambda: subprocess.run(find, capture_output=True, text=True).stdout.split())
        if not window:
            print("the window did not appear", file=sys.stderr)
            return 1
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True)
        time.sleep(1)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "15", str(port)], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)

        connected = f"Connected to localhost:{port}"
        heard = wait_for(10, lambda: any(connected in s for s in spoken(debug_file)))
        check("Orca says the connection came", heard, repr(spoken(debug_file)[-5:]))
        # The focus is in the data field now; the line arrives in the log.
        send_line.set()
        heard = wait_for(10, lambda: any(LINE in s for s in spoken(debug_file)))
        check("Orca says the server's line", heard, repr(spoken(debug_file)[-5:]))
        gone = f"Disconnected from localhost:{port}"
        heard = wait_for(15, lambda: any(gone in s for s in spoken(debug_file)))
        check("Orca says the connection went", heard, repr(spoken(debug_file)[-5:]))
    finally:
        for process in (app, orca):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if failures or os.environ.get("PELLORIN_A11Y_ARTEFACTS"):
            subprocess.run(["cp", debug_file, os.environ.get("PELLORIN_A11Y_ARTEFACTS", work)], check=False)

    return report("orca")


if __name__ == "__main__":
    sys.exit(main())
