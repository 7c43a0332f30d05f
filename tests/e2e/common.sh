# What the end-to-end scripts share, sourced with the script's own
# arguments (path/to/pellorin artefact-folder): the arguments, a virtual
# display of the script's own (it starts itself again inside xvfb-run), and
# waiting on a condition.
program=$1
artefacts=$2
mkdir -p "$artefacts"
artefacts=$(cd "$artefacts" && pwd)

if [ -z "${PELLORIN_E2E_IN_XVFB:-}" ]; then
  PELLORIN_E2E_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$@"
fi
unset QT_QPA_PLATFORM  # a real X11 window this time

wait_for() {  # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
