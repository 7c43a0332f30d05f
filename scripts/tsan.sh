#!/usr/bin/env bash
# Builds the socket tests with ThreadSanitizer and runs them: the name
# lookups are the one part of the program that runs on other threads.
#   scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PELLORIN_TSAN_BUILD_DIR:-build-tsan}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
targets=(tst_clientsocket_open tst_clientsocket_transfer)
cmake --build "$build" --target "${targets[@]}"
(cd "$build" && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
   ctest --output-on-failure -R '^tst_clientsocket_')
