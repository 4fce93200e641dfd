#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
#
#   scripts/run-launcher.sh            against a local demo distribution: a loopback
#                                      HTTPS server with a demo CA, a demo release key
#                                      and two signed demo games; data in a temp folder
#                                      (or $VANTMOOR_DATA_ROOT)
#   scripts/run-launcher.sh --service  the shipped build against the distribution service
#                                      it was configured with (see README); data in
#                                      $XDG_DATA_HOME/games.vantmoor.launcher
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/install-deps.sh
JOBS=$(( $(nproc) < 4 ? $(nproc) : 4 ))

# The launcher needs a display; without one it runs on a virtual screen.
launch() {
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: starting the launcher on a virtual screen (xvfb-run)." >&2
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
  else
    "$@"
  fi
}

if [[ "${1:-}" == "--service" ]]; then
  # The shipped form: no test settings can be injected into this build.
  cmake -S . -B build-release -G Ninja -DVANTMOOR_TESTING=OFF -DVANTMOOR_BUILD_TESTS=OFF \
    -DVANTMOOR_BUILD_BENCH=OFF
  cmake --build build-release -j "$JOBS" --target vantmoor-launcher
  launch ./build-release/src/public_app/vantmoor-launcher
  exit $?
fi

# The demo: a test build, whose launcher connects to the demo distribution in
# place of the distribution host and trusts its CA and release key, all named
# by the environment.
cmake -S . -B build -G Ninja -DVANTMOOR_TESTING=ON
cmake --build build -j "$JOBS" --target vantmoor-launcher vantmoor_demo_distribution

WORK=$(mktemp -d)
cleanup() {
  for pid in ${LAUNCHER_PID:-} ${SERVER_PID:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 130" INT TERM

./build/tests/demo/vantmoor_demo_distribution "$WORK/demo.env" \
  ./build/tests/demo/vantmoor_demo_lantern ./build/tests/demo/vantmoor_demo_ember &
SERVER_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/demo.env" ]] && break; sleep 0.1; done
[[ -s "$WORK/demo.env" ]] || { echo "The demo distribution did not start." >&2; exit 1; }
set -a
# shellcheck disable=SC1091
source "$WORK/demo.env"
set +a

if [[ -z "${VANTMOOR_DATA_ROOT:-}" ]]; then
  export VANTMOOR_DATA_ROOT="$WORK/data"
  echo "Launcher data in $VANTMOOR_DATA_ROOT (removed when the launcher closes)."
fi
# In the background, so that a stop signal reaches the clean-up at once.
launch ./build/src/public_app/vantmoor-launcher &
LAUNCHER_PID=$!
wait "$LAUNCHER_PID"
