#!/usr/bin/env bash
# Installs what building, running and testing Pellorin needs on Debian 12,
# skipping packages that are already there. Shared by people and CI.
set -euo pipefail

packages=(
  build-essential cmake ninja-build libssl-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  # the faces the windows name (Liberation Sans Narrow draws the control pictures)
  fonts-liberation
  xvfb xauth xdotool imagemagick x11-utils xclip socat iproute2
  clang libclang-rt-14-dev clang-format
  python3 desktop-file-utils appstream
  # the accessibility test: a D-Bus session of its own, the AT-SPI registry
  dbus-daemon at-spi2-core python3-pyatspi
  # tools/take-screenshots.sh: the desktop picture
  icewm
  # the packaging test: the package's dependencies and its lint
  dpkg-dev binutils lintian
  # bench/save_find_frames: glib's poll hook, to time each turn of the event loop
  libglib2.0-dev
  # the program under a real Wayland compositor
  weston qt6-wayland
  # the screen reader that tests/accessibility runs headless
  orca
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
