#!/usr/bin/env bash
# Starts the program, or says plainly why it cannot be shown: Qt itself
# aborts with a message about reinstalling when no display answers.
set -euo pipefail
program=$1
virtual="run it inside a virtual display with: xvfb-run -a $program"

if [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec "$program"  # the caller chose where the window goes
fi
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  socket=$WAYLAND_DISPLAY
  [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket
  if [ -S "$socket" ]; then
    exec "$program"
  fi
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "No display is available to show the Pellorin window; $virtual" >&2
  exit 1
fi
if command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
  echo "No X server answers on display $DISPLAY; start one (or fix DISPLAY), or $virtual" >&2
  exit 1
fi
exec "$program"
