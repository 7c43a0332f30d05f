#!/usr/bin/env bash
# The real program when its log meets faults: on an X server and a D-Bus
# session of its own (the log is read back through AT-SPI), driven with
# xdotool against loopback servers.
#   real_binary_faults.sh path/to/python3 path/to/pellorin [tampered|memory]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PELLORIN_FAULTS_IN_SESSION:-}" ]; then
  work=$(mktemp -d)
  # -displayfd: a free display number, no race with other suites.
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
  DISPLAY=:$(cat "$work/display") PELLORIN_FAULTS_IN_SESSION=1 dbus-run-session -- "$0" "$@"
  exit $?
fi
unset QT_QPA_PLATFORM
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The program as it is, without restarting itself for large pages.
export GLIBC_TUNABLES=glibc.malloc.hugetlb=0
python=$1
shift
exec "$python" "$here/real_binary_faults.py" "$@"
