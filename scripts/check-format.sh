#!/usr/bin/env bash
# Fails when a C++ file differs from the repository's .clang-format, and
# names the files; `clang-format -i FILE` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
