"""Walks the real Pellorin window through AT-SPI, as a screen reader does.

Usage: read_tree.py path/to/pellorin   (inside Xvfb and a D-Bus session;
run_in_session.sh sets both up). Finds each field by the name a screen
reader speaks, checks that no caption carries a mnemonic '&', connects to a
loopback server, reads the log's text back through the Text interface and
leaves through the Exit item's action.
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
from outside_checks import check, failures, report, wait_for, walk  # noqa: E402

GREETING = b"greetings from the loopback server"
WINDOW_TITLE = "^Pellorin V01.01.00$"

def dump(root):
    return "\n".join(f"{'  ' * d}{a.getRoleName()} {a.name!r}" for a, d in walk(root))


def named(root, name, roles):
    for node, _ in walk(root):
        if node.name == name and node.getRole() in roles:
            return node
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def labelled_by(node):
    return [
        relation.getTarget(i).name
        for relation in node.getRelationSet()
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
        for i in range(relation.getNTargets())
    ]


held_open = []


def serve_greeting(server):
    connection, _ = server.accept()
    connection.sendall(GREETING)
    # Held open until the test ends, so the log is not cleared or closed.
    held_open.append(connection)


def main():
    program = sys.argv[1]
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    threading.Thread(target=serve_greeting, args=(server,), daemon=True).start()

    app = subprocess.Popen([program])
    try:
        desktop = pyatspi.Registry.getDesktop(0)

        def find_app():
            for i in range(desktop.childCount):
                candidate = desktop.getChildAtIndex(i)
                if candidate is not None and candidate.get_process_id() == app.pid:
                    return candidate
            return None

        root = wait_for(15, find_app)
        if root is None:
            print("the program never appeared on the accessibility bus", file=sys.stderr)
            return 1
        check("application name", root.name == "Pellorin", repr(root.name))
        window = wait_for(10, lambda: named(root, "Pellorin V01.01.00", {pyatspi.ROLE_FRAME}))
        if window is None:
            print("no main window in the tree:\n" + dump(root), file=sys.stderr)
            return 1

        fields = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY}
        host = named(window, "Host", fields)
        port_field = named(window, "Port", fields)
        data = named(window, "Data to send", fields)
        log = named(window, "Log", fields)
        for what, node in (("Host", host), ("Port", port_field), ("Data to send", data), ("Log", log)):
            check(f"a field named {what!r}", node is not None)
        if None in (host, port_field, data, log):
            print("the tree as read:\n" + dump(window), file=sys.stderr)
        if host is not None:
            check("Host reads localhost", text_of(host) == "localhost", repr(text_of(host)))
            check("Host is labelled by its label", labelled_by(host) == ["Host"], repr(labelled_by(host)))
        if port_field is not None:
            check("Port reads 3456, not its blank places", text_of(port_field) == "3456", repr(text_of(port_field)))
            check("Port is labelled by its label", labelled_by(port_field) == ["Port"], repr(labelled_by(port_field)))
        if data is not None:
            # Its starting text is a prompt while it has never been usable.
            check("the disabled data field holds no text", text_of(data) == "", repr(text_of(data)))
            check("the data field's prompt is its description", data.description == "Data to Send", repr(data.description))
        if log is not None:
            states = log.getState()
            check("the log is multi-line", states.contains(pyatspi.STATE_MULTI_LINE))
            check("the log is read-only", not states.contains(pyatspi.STATE_EDITABLE))

        # Captions as spoken: no mnemonic marks anywhere.
        with_amp = [f"{a.getRoleName()} {a.name!r}" for a, _ in walk(root) if "&" in (a.name or "")]
        check("no name carries '&'", not with_amp, ", ".join(with_amp))
        for caption in ("Connect", "Send!"):
            check(f"a button named {caption!r}", named(window, caption, {pyatspi.ROLE_PUSH_BUTTON}) is not None)
        items = {pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_MENU}
        for caption in ("Menu", "Options", "About", "Connect", "Disconnect", "Exit", "Send NewLine"):
            check(f"a menu item named {caption!r}", named(window, caption, items) is not None)

        # Connect to the loopback server as a person would, then read the log.
        window_id = subprocess.run(
            ["xdotool", "search", "--name", WINDOW_TITLE], capture_output=True, text=True
        ).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "15", str(port)], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        if log is not None:
            # Each line of the log ends in a line break.
            expected = f"Connected to localhost:{port}\n{GREETING.decode()}\n"
            read = wait_for(10, lambda: text_of(log) == expected and text_of(log))
            check("the log reads what the window shows", read == expected, repr(text_of(log)))
        if port_field is not None:
            check("Port reads the typed port", text_of(port_field) == str(port), repr(text_of(port_field)))

        # The context menus' commands, reached from the keyboard, by the
        # names a screen reader speaks: the data field's, then the log's
        # (F6 moves into the log).
        # A popup is a window of its own, out of the tree's way down: it is
        # met as a screen reader meets it, by the event of its showing.
        shown_menus = []

        def on_showing(event):
            try:
                if event.detail1 and event.source.getRole() in (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU):
                    shown_menus.append([event.source.getChildAtIndex(i).name for i in range(event.source.childCount)])
            except Exception:  # the menu went away before it was asked
                pass

        pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")

        def menu_with(captions):
            context = GLib.MainContext.default()
            while context.pending():
                context.iteration(False)
            return next((menu for menu in shown_menus if set(captions) <= set(menu)), None)

        field_items = ("Send CR LF", "Send Escapes")
        subprocess.run(["xdotool", "key", "shift+F10"], check=True)
        menu = wait_for(10, lambda: menu_with(field_items))
        check("the data field's menu names its options", menu is not None, repr(shown_menus))
        subprocess.run(["xdotool", "key", "Escape", "F6", "shift+F10"], check=True)
        log_items = ["Copy", "Select All", "Find\u2026", "Save Log As\u2026", "Show Timestamps", "Show Sent Text",
                     "Show as Hex"]
        menu = wait_for(10, lambda: menu_with(log_items))
        check("the log's menu names its commands, in order", menu is not None and
              [item for item in menu if item] == log_items, repr(shown_menus))
        subprocess.run(["xdotool", "key", "Escape", "F6"], check=True)
        pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")

        # Leave as a screen reader user can: Menu > Exit through its action.
        exit_item = named(window, "Exit", items)
        if exit_item is not None:
            action = exit_item.queryAction()
            names = [action.getName(i).lower() for i in range(action.nActions)]
            check("Exit can be pressed", "press" in names, repr(names))
            if "press" in names:
                action.doAction(names.index("press"))
                try:
                    status = app.wait(10)
                    check("the program exits with 0", status == 0, str(status))
                except subprocess.TimeoutExpired:
                    check("the program exits after Exit", False)
    finally:
        if app.poll() is None:
            app.terminate()
            app.wait(10)

    return report("accessibility")


if __name__ == "__main__":
    sys.exit(main())
