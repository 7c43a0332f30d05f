#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on the
# committed seed corpus (new inputs go to a scratch copy, not the repository).
#   scripts/fuzz.sh [seconds per target]     (default 15)
# Every target runs even when one fails; the script then fails. An input
# that failed is kept in <build>/fuzz-failures/<target>/ with the run's
# whole output beside it (run.log), and why it failed is printed: the
# harness's "requirement failed at file:line" and the stack.
# PELLORIN_FUZZ_BUILD_DIR (default build-fuzz) and PELLORIN_FUZZ_JOBS
# (default 2) set where and how wide it builds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build=${PELLORIN_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${PELLORIN_FUZZ_JOBS:-2}
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORIN_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
targets=(fuzz_client_socket fuzz_log_spill fuzz_log_text fuzz_mask_places fuzz_str_to_int fuzz_winsock_errors)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
failures_root=$(realpath "$build")/fuzz-failures
# Only the corpus copies are scratch; failures stay.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=()
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  cp -r "fuzz/corpus/$target/." "$scratch/$target/" 2>/dev/null || true
  failures="$failures_root/$target"
  rm -rf "$failures"
  mkdir -p "$failures"
  log="$failures/run.log"
  echo "== $target: $seconds s"
  status=0
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$failures/" "$scratch/$target" >"$log" 2>&1 || status=$?
  # The coverage line separates the count from DONE with a tab.
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  inputs=$(find "$failures" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | sort)
  if [ "$status" -eq 0 ] && [ -z "$inputs" ]; then
    rm -rf "$failures"
    continue
  fi
  failed+=("$target")
  echo "$target FAILED (exit $status); why, from $log:"
  # From the first sign of the failure: the requirement, the sanitizer's
  # report and its stack, up to libFuzzer's summary.
  first=$(grep -n -m1 -E 'requirement failed at|==[0-9]+== ?ERROR|runtime error:|ERROR: libFuzzer' \
    "$log" | cut -d: -f1 || true)
  if [ -n "$first" ]; then
    tail -n "+$first" "$log" | head -n 120 || true
  else
    tail -n 60 "$log"
  fi
  if [ -n "$inputs" ]; then
    echo "failing input kept (replay: $build/fuzz/$target <file>):"
    echo "$inputs"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs and logs under $failures_root)"
  exit 1
fi
echo "fuzzing: every target passed"
