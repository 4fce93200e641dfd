#!/usr/bin/env bash
# Installs what is missing, builds the launcher, the tests and the benchmarks,
# and runs the whole test suite in a fresh temporary folder (TMPDIR) that must
# be empty afterwards.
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
# The tests run with a temporary folder of their own, which must be empty
# when they end: no test leaves anything behind.
TEST_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/vantmoor-tests-XXXXXX")
# Open like /tmp: tests that drop to another user still reach their folders.
chmod 1777 "$TEST_TMPDIR"
status=0
TMPDIR=$TEST_TMPDIR ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600 \
  "${CTEST_EXTRA[@]}" || status=$?
if [[ -n $(ls -A "$TEST_TMPDIR") ]]; then
  echo "The tests left these in their temporary folder $TEST_TMPDIR:" >&2
  ls -lA "$TEST_TMPDIR" >&2
  status=1
fi
rm -rf "$TEST_TMPDIR"
exit "$status"
