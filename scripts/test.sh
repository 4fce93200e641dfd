#!/usr/bin/env bash
# Installs what is missing, builds the launcher, the tests and the benchmarks,
# and runs the whole test suite.
#   scripts/test.sh              optimised build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

BUILD_DIR=build
EXTRA=()
CTEST_EXTRA=()
if [[ "${1:-}" == "--sanitize" ]]; then
  BUILD_DIR=build-asan
  EXTRA=(-DVANTMOOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVANTMOOR_BUILD_BENCH=OFF)
  # The page tests run no native code; the first run covers them.
  CTEST_EXTRA=(-E '^ui_')
fi

bash scripts/install-deps.sh
# The test build carries the fault points the crash tests arm.
cmake -S . -B "$BUILD_DIR" -G Ninja -DVANTMOOR_WERROR=ON -DVANTMOOR_TESTING=ON "${EXTRA[@]}"
cmake --build "$BUILD_DIR" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600 "${CTEST_EXTRA[@]}"
