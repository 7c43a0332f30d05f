#!/usr/bin/env bash
# The project's two commands, for people and CI alike:
#   ./dev.sh run    install what is missing, build, start the program
#   ./dev.sh test   install what is missing, build, run the whole test suite
#                   (also once more under AddressSanitizer and UBSan)
# Give --skip-deps first (or set PELLORIN_SKIP_DEPS=1) to leave package
# installation out, on machines that are not Debian or are set up already.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

build_dir=${PELLORIN_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
skip_deps=${PELLORIN_SKIP_DEPS:-}
if [ "${1:-}" = --skip-deps ]; then
  skip_deps=1
  shift
fi

install_deps() {
  if [ -n "$skip_deps" ]; then
    echo "Skipping package installation; see README.md for what the build needs." >&2
    return
  fi
  scripts/install-deps.sh
}

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    install_deps
    configure_and_build "$build_dir"
    exec scripts/run.sh "$build_dir/src/pellorin"
    ;;
  test)
    install_deps
    configure_and_build "$build_dir"
    (cd "$build_dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
    configure_and_build "$build_dir-sanitize" -DPELLORIN_SANITIZE=ON
    (cd "$build_dir-sanitize" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
       LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$jobs")
    ;;
  *)
    echo "usage: $0 [--skip-deps] run|test" >&2
    exit 2
    ;;
esac
