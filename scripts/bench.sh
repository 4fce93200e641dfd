#!/usr/bin/env bash
# The benchmarks, each beside its anchor in the same run (pairs alternated,
# medians, the goal printed with each result and the load average beside it):
#
#   bash scripts/bench.sh [player] [window] [engine]
#
#   player  install, download, extract + hash, verify cached and not cached,
#           1 GiB each, against curl/sync/sha256sum/unzip and the disk's floor
#           (packages served by a process of their own);
#   window  the launcher's start-up to its first rendered library against a
#           bare WebKitGTK window, under Xvfb with and without WebDriver, with
#           the start-up timeline of each, and get_state round trips during an
#           install;
#   engine  the Google Benchmark programs: records, trust, state view and the
#           others in bench/;
#   memory  the page's web process memory over 300 installs with the library
#           in view, beside the same loop with Settings in view (about 25 min;
#           VANTMOOR_MEMORY_CYCLES sets the installs).
# With no name: player and window. Builds what it runs in build/ (a test
# build, as scripts/test.sh makes). VANTMOOR_BENCH_PAIRS (default 5) sets the
# pairs, VANTMOOR_BENCH_SCALE (e.g. 0.1) shrinks the player's data.
# Xvfb runs with -noreset: a server resetting as one window closes refuses the
# next program's connection for a moment.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
WHAT=("$@")
[ ${#WHAT[@]} -gt 0 ] || WHAT=(player window)
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DVANTMOOR_TESTING=ON
fi
for what in "${WHAT[@]}"; do
  case "$what" in
    player)
      cmake --build build -j 4 --target vantmoor_player_bench vantmoor_bench_server
      build/bench/player/vantmoor_player_bench
      ;;
    window)
      cmake --build build -j 4 --target vantmoor-launcher vantmoor_demo_distribution \
        vantmoor_bare_webkit_window vantmoor_first_frame
      VANTMOOR_LAUNCHER=$ROOT/build/src/public_app/vantmoor-launcher \
      VANTMOOR_WEBDRIVER=$(command -v WebKitWebDriver) \
      VANTMOOR_DEMO_SERVER=$ROOT/build/tests/demo/vantmoor_demo_distribution \
      VANTMOOR_DEMO_LANTERN=$ROOT/build/tests/demo/vantmoor_demo_lantern \
      VANTMOOR_DEMO_EMBER=$ROOT/build/tests/demo/vantmoor_demo_ember \
      VANTMOOR_BARE_WINDOW=$ROOT/build/bench/window/vantmoor_bare_webkit_window \
      VANTMOOR_FIRST_FRAME=$ROOT/build/bench/window/vantmoor_first_frame \
        xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" node bench/window/launcher_window.bench.mjs
      ;;
    memory)
      cmake --build build -j 4 --target vantmoor-launcher vantmoor_demo_distribution
      VANTMOOR_LAUNCHER=$ROOT/build/src/public_app/vantmoor-launcher \
      VANTMOOR_WEBDRIVER=$(command -v WebKitWebDriver) \
      VANTMOOR_DEMO_SERVER=$ROOT/build/tests/demo/vantmoor_demo_distribution \
      VANTMOOR_DEMO_LANTERN=$ROOT/build/tests/demo/vantmoor_demo_lantern \
      VANTMOOR_DEMO_EMBER=$ROOT/build/tests/demo/vantmoor_demo_ember \
        xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" node bench/window/page_memory.bench.mjs
      ;;
    engine)
      cmake --build build -j 4 --target vantmoor_bench
      build/bench/vantmoor_bench
      ;;
    *)
      echo "unknown benchmark group: $what (player, window, engine, memory)" >&2
      exit 2
      ;;
  esac
done
