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
recommends=$(field Recommends)
# Package names of a Depends field, one a line.
names() { sed 's/([^)]*)//g; s/[|,]/\n/g' <<<"$1" | tr -d ' ' | grep -v '^$'; }
# What no library link shows is named by hand: the platform plugins, and
# the face the window's layout is measured in.
for dependency in qt6-qpa-plugins fonts-liberation; do
  check "depends on $dependency" grep -qxF "$dependency" <(names "$depends")
done
for recommendation in qt6-wayland; do
  check "recommends $recommendation" grep -qxF "$recommendation" <(names "$recommends")
done

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/pellorin
desktop=$root/usr/share/applications/pellorin.desktop
metainfo=$root/usr/share/metainfo/org.example.pellorin.metainfo.xml
check "program installed in bin/" test -x "$bin"
check "desktop entry installed" test -f "$desktop"
png_size() { python3 -c 'import struct, sys; print("%dx%d" % struct.unpack(">II", open(sys.argv[1], "rb").read(24)[16:24]))' "$1"; }
for size in 32x32 48x48 64x64 128x128 256x256; do
  icon=$root/usr/share/icons/hicolor/$size/apps/pellorin.png
  check "icon of $size in the hicolor theme" test "$(png_size "$icon" 2>/dev/null)" = "$size"
done
check "manual page installed" test -s "$root/usr/share/man/man1/pellorin.1.gz"
check "manual page names the environment" bash -c 'zcat "$1" | grep -q XDG_CACHE_HOME && zcat "$1" | grep -q QT_QPA_PLATFORM' _ \
  "$root/usr/share/man/man1/pellorin.1.gz"
zcat "$root/usr/share/doc/pellorin/changelog.gz" >"$work/changelog" 2>/dev/null || true
check "changelog's latest entry is this version" test "$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>/dev/null)" = "$version"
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

# Which package holds each library the program and the platform plugins
# load (the Wayland plugin's own package is only recommended).
plugins=$(dpkg -L qt6-qpa-plugins 2>/dev/null | grep '/platforms/libq[^/]*\.so$' || true)
wayland_plugins=$(dpkg -L qt6-wayland 2>/dev/null | grep '/platforms/libq[^/]*\.so$' || true)
check "the platform plugins are installed here" test -n "$plugins"
check "every library is found" bash -c '! ldd "$1" | grep -q "not found"' _ "$bin"
owners=$(python3 "$(dirname "$0")/library_owners.py" "$bin" $plugins $wayland_plugins)

# Every library the program links directly is held by a package it names
# in Depends: dpkg-shlibdeps found them all.
for name in $(objdump -p "$bin" | awk '$1 == "NEEDED" {print $2}'); do
  owner=$(awk -F '\t' -v f="$bin" -v n="$name" '$1 == f && $2 == n {print $4}' <<<"$owners")
  check "$name is packaged" test -n "$owner"
  check "depends on $owner, which holds $name" grep -qxF "$owner" <(names "$depends")
done

# A minimal system that installs the package gets its Depends and what they
# depend on, nothing else: every library the program and the platform
# plugins load, down to the last one, must come from there (the Wayland
# plugin with the Recommends that name it).
depends_closure=$(python3 "$(dirname "$0")/dependency_closure.py" "$depends")
recommends_closure=$(python3 "$(dirname "$0")/dependency_closure.py" "$depends, $recommends")
covered() {  # closure, file
  awk -F '\t' -v f="$2" '
    NR == FNR { ok[$1] = 1; next }
    $1 == f && !($4 in ok) { print f " loads " $3 " from " ($4 == "" ? "no package" : $4) ", which the package does not bring"; bad = 1 }
    END { exit bad }' <(echo "$1") <(echo "$owners") >&2
}
check "the program's libraries all come with its Depends" covered "$depends_closure" "$bin"
for plugin in $plugins; do
  check "$(basename "$plugin")'s libraries all come with the Depends" covered "$depends_closure" "$plugin"
done
for plugin in $wayland_plugins; do
  check "$(basename "$plugin")'s libraries all come with the Recommends" covered "$recommends_closure" "$plugin"
done

# Lintian, where it is installed: no error, and only the warnings the
# README explains.
if command -v lintian >/dev/null; then
  kept_warnings=()
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
  cat "$work/lintian.txt" >&2
  check "lintian finds no error" bash -c '! grep -q "^E: " "$1"' _ "$work/lintian.txt"
  unexplained=$(awk -v kept="${kept_warnings[*]}" '
    BEGIN { n = split(kept, k, " "); for (i = 1; i <= n; i++) ok[k[i]] = 1 }
    $1 == "W:" && !($3 in ok) { print $3 }' "$work/lintian.txt" | sort -u)
  check "lintian's warnings are the kept ones" test -z "$unexplained"
else
  echo "lintian is not installed: the package is not linted" >&2
fi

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
