#!/usr/bin/env bash
# Starts the program, or says plainly why it cannot be shown.
set -euo pipefail
program=$1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display is available to show the Pellorin window; run it inside a virtual display with: xvfb-run -a $program" >&2
  exit 1
fi
exec "$program"
