#!/usr/bin/env bash
# Builds the tests of the parts that run threads with ThreadSanitizer and
# runs them: the socket's name lookups, and the log's spill-file writer.
#   scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PELLORIN_TSAN_BUILD_DIR:-build-tsan}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DPELLORIN_TEST_TIMEOUT=900 >/dev/null  # the log's tests run ten times slower
targets=(tst_clientsocket_open tst_clientsocket_transfer test_log_storage test_log_full)
cmake --build "$build" --target "${targets[@]}"
(cd "$build" && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
   ctest --output-on-failure -R '^(tst_clientsocket_|test_log_storage$|test_log_full$)')
