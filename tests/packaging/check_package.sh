#!/usr/bin/env bash
# Usage: check_package.sh BUILD_DIR VERSION
# Builds the .deb from BUILD_DIR with CPack, unpacks it into a temporary
# directory and checks what a person installing it would get.
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  failed=1
  finish
fi
debs=("$work"/out/*.deb)
check "exactly one package is made" test "${#debs[@]}" -eq 1 -a -f "${debs[0]}"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
check "package name" test "$(field Package)" = pellorin
check "package version" test "$(field Version)" = "$version"
depends=$(field Depends)
for dependency in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins fonts-symbola; do
  check "depends on $dependency" grep -q "\b$dependency\b" <<<"$depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/pellorin
desktop=$root/usr/share/applications/pellorin.desktop
metainfo=$root/usr/share/metainfo/org.example.pellorin.metainfo.xml
check "program installed in bin/" test -x "$bin"
check "desktop entry installed" test -f "$desktop"
check "icon in the hicolor theme" test -s "$root/usr/share/icons/hicolor/32x32/apps/pellorin.png"
check "metainfo installed" test -f "$metainfo"
check "licence installed where Debian looks" grep -q '^MIT License$' "$root/usr/share/doc/pellorin/copyright"

# The validators' own verdicts, with nothing to complain about.
check "desktop-file-validate accepts the entry" bash -c '
  out=$(desktop-file-validate "$1" 2>&1); rc=$?; [ -n "$out" ] && echo "$out" >&2; [ $rc -eq 0 ] && [ -z "$out" ]' _ "$desktop"
check "appstreamcli accepts the metainfo" appstreamcli validate --no-net "$metainfo"

# The entry starts the installed program under the installed icon.
check "entry runs pellorin" grep -qx 'Exec=pellorin' "$desktop"
check "entry names the installed icon" grep -qx 'Icon=pellorin' "$desktop"
check "entry is in Network" grep -qx 'Categories=Network;' "$desktop"
check "metainfo names the licence" grep -q '<project_license>MIT</project_license>' "$metainfo"
check "metainfo carries the version" grep -q "<release version=\"$version\"" "$metainfo"
check "metainfo launches the entry" grep -q '<launchable type="desktop-id">pellorin.desktop</launchable>' "$metainfo"
check "metainfo refers to a screenshot" grep -q '<image>https://[^<]*\.png</image>' "$metainfo"

# Every Qt library the program links comes from a package it depends on
# (the libraries those need are their packages' business).
libs=$(ldd "$bin")
check "every library is found" bash -c '! grep -q "not found" <<<"$1"' _ "$libs"
for name in $(objdump -p "$bin" | awk '$1 == "NEEDED" && $2 ~ /^libQt6/ {print $2}'); do
  lib=$(awk -v n="$name" '$1 == n {print $3}' <<<"$libs")
  owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -n1 | cut -d: -f1 || true)
  check "$name is packaged" test -n "$owner"
  check "depends on $owner, which holds $name" grep -q "\b$owner\b" <<<"$depends"
done

# The installed program starts and stays up.
(cd "$work" && exec "$bin" >"$work/program.log" 2>&1) &
program_pid=$!
sleep 1
check "installed program is still running after a second" kill -0 "$program_pid"
if [ -s "$work/program.log" ]; then cat "$work/program.log" >&2; fi
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=

finish
