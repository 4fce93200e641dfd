#!/usr/bin/env bash
# Benchmarks of the real launcher window under Xvfb: start-up to the first
# rendered library, and get_state round trips while an install runs.
# Needs a test build in build/ (scripts/test.sh or run-launcher.sh makes one).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
cmake --build build -j 4 --target vantmoor-launcher vantmoor_demo_distribution
export VANTMOOR_LAUNCHER=$ROOT/build/src/public_app/vantmoor-launcher
export VANTMOOR_WEBDRIVER=$(command -v WebKitWebDriver)
export VANTMOOR_DEMO_SERVER=$ROOT/build/tests/demo/vantmoor_demo_distribution
export VANTMOOR_DEMO_LANTERN=$ROOT/build/tests/demo/vantmoor_demo_lantern
export VANTMOOR_DEMO_EMBER=$ROOT/build/tests/demo/vantmoor_demo_ember
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/window/launcher_window.bench.mjs
