#!/usr/bin/env bash
# The real program as a screen reader sees it: under Xvfb, on a D-Bus session
# of its own where the AT-SPI bus starts on demand.
#   accessibility_tree.sh path/to/python3 path/to/pellorin
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PELLORIN_A11Y_IN_SESSION:-}" ]; then
  PELLORIN_A11Y_IN_SESSION=1 exec xvfb-run -a -s "-screen 0 640x480x24" dbus-run-session -- "$0" "$@"
fi
unset QT_QPA_PLATFORM  # a real X11 window: the AT-SPI bridge needs one
# Qt bridges to AT-SPI only when told a screen reader listens.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$1" "$here/read_tree.py" "$2"
