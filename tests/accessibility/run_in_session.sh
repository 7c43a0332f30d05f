#!/usr/bin/env bash
# The real program as a screen reader sees it: on an X server of its own and
# a D-Bus session of its own, where the AT-SPI bus starts on demand.
#   run_in_session.sh path/to/python3 script.py path/to/pellorin [argument...]
# (a script named without a folder is one of this folder's).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PELLORIN_A11Y_IN_SESSION:-}" ]; then
  # -displayfd lets the server take a free display number itself, which
  # cannot race with other suites starting servers at the same time.
  work=$(mktemp -d)
  # -noreset: the AT-SPI bus launcher connects and leaves first, and a
  # server that resets when its last client leaves would refuse the program.
  Xvfb -displayfd 3 -noreset -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null && wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    cat "$work/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
  fi
  status=0
  DISPLAY=:$(cat "$work/display") PELLORIN_A11Y_IN_SESSION=1 dbus-run-session -- "$0" "$@" || status=$?
  if [ $status -ne 0 ]; then
    echo "the X server on :$(cat "$work/display") said:" >&2
    cat "$work/xvfb.log" >&2
  fi
  exit $status
fi
unset QT_QPA_PLATFORM  # a real X11 window: the AT-SPI bridge needs one
# Qt bridges to AT-SPI only when told a screen reader listens.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
script=$2
[ "${script#/}" != "$script" ] || script=$here/$script
exec "$1" "$script" "${@:3}"
