#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on the
# committed seed corpus (new inputs go to a scratch copy, not the repository).
#   scripts/fuzz.sh [seconds per target]     (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build=${PELLORIN_FUZZ_BUILD_DIR:-build-fuzz}
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORIN_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
targets=(fuzz_client_socket fuzz_log_spill fuzz_log_text fuzz_mask_places fuzz_str_to_int fuzz_winsock_errors)
cmake --build "$build" --target "${targets[@]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  cp -r "fuzz/corpus/$target/." "$scratch/$target/" 2>/dev/null || true
  echo "== $target: $seconds s"
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch/$target" 2>&1 | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|.*ERROR|.*SUMMARY)' || true
  found=$(find "$scratch" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*')
  if [ -n "$found" ]; then
    echo "$target found a failing input:"; echo "$found"
    exit 1
  fi
done
