#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer (build-fuzz/), then, for every target: runs
# each input of its committed corpus once (a regression run), and fuzzes it
# for a fixed time from that corpus and the inputs found by earlier local runs.
# A crash, leak, timeout or broken property fails the script; the input is
# kept under build-fuzz/crashes/<target>/ and printed in Base64. FUZZ_BUILD_DIR
# names another build folder, FUZZ_BUILD_JOBS the build's parallel jobs.
#   scripts/fuzz.sh                        every target, 30 s each
#   scripts/fuzz.sh --time 600 --jobs 3    every target, 10 min each, three at a time
#   scripts/fuzz.sh --time 60 url_parser   the named targets only
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

TIME=30
JOBS=1
TARGETS=()
while (($#)); do
  case "$1" in
    --time) TIME=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done
ALL=(envelope_reader manifest_reader state_reader settings_argument url_parser
     verify_envelope zip_end_records extract_package)
((${#TARGETS[@]})) || TARGETS=("${ALL[@]}")

bash scripts/install-deps.sh
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DVANTMOOR_FUZZ=ON \
  -DVANTMOOR_BUILD_TESTS=OFF -DVANTMOOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target fuzz_targets -j "${FUZZ_BUILD_JOBS:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The extraction writes and syncs files: a memory-backed folder keeps it fast.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=${TMPDIR:-/dev/shm}; fi

dictionary_of() {
  case "$1" in
    url_parser) echo tests/fuzz/dict/url.dict ;;
    zip_end_records|extract_package) echo tests/fuzz/dict/zip.dict ;;
    *) echo tests/fuzz/dict/json.dict ;;
  esac
}

# Runs one target; its log goes to $BUILD/logs/<target>.log.
run_target() {
  local name=$1
  local program=$BUILD/tests/fuzz/fuzz_$name
  local seeds=tests/fuzz/corpus/$name
  local corpus=$BUILD/corpus/$name
  local crashes=$BUILD/crashes/$name
  local log=$BUILD/logs/$name.log
  mkdir -p "$corpus" "$crashes" "$BUILD/logs"
  {
    echo "== $name: regression run over $seeds"
    "$program" -dict="$(dictionary_of "$name")" -artifact_prefix="$crashes/" "$seeds"/* &&
      echo "== $name: fuzzing for ${TIME}s" &&
      "$program" -dict="$(dictionary_of "$name")" -artifact_prefix="$crashes/" \
        -max_total_time="$TIME" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        "$corpus" "$seeds"
  } >"$log" 2>&1
}

started=$(date +%s)
declare -A STATUS
pids=()
names=()
for name in "${TARGETS[@]}"; do
  [[ -x $BUILD/tests/fuzz/fuzz_$name ]] || { echo "no fuzz target named $name" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= JOBS)); do wait -n || true; done
  run_target "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then STATUS[${names[$i]}]=ok; else STATUS[${names[$i]}]=FAILED; fi
done

failed=0
printf '\n%-20s %12s %8s %8s  %s\n' target executions seconds exec/s result
for name in "${TARGETS[@]}"; do
  log=$BUILD/logs/$name.log
  runs=$(grep -oE '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 | awk '{print $2, $5}' || true)
  read -r count seconds <<<"${runs:-- -}"
  rate=-
  if [[ $count != - && $seconds -gt 0 ]]; then rate=$((count / seconds)); fi
  printf '%-20s %12s %8s %8s  %s\n' "$name" "$count" "$seconds" "$rate" "${STATUS[$name]}"
  if [[ ${STATUS[$name]} != ok ]]; then
    failed=1
    echo "---- $name: end of its log ($log)"
    tail -n 40 "$log"
    # A committed input that fails in the regression run is named by the log.
    last=$(grep -E '^Running: ' "$log" | tail -1 | cut -d' ' -f2- || true)
    if [[ -n $last && -f $last ]] && ! grep -qF "Executed $last" "$log"; then
      cp "$last" "$BUILD/crashes/$name/regression-$(basename "$last")"
    fi
    for input in "$BUILD/crashes/$name"/*; do
      [[ -f $input ]] || continue
      echo "---- $name: failing input $input (Base64)"
      base64 -w 76 "$input" | head -c 65536
      echo
    done
  fi
done
echo "fuzzing took $(($(date +%s) - started))s"
exit "$failed"
