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

# Starts the launcher in the background, in a session of its own: on a virtual
# screen (xvfb-run) when there is no display. What this script starts may be
# xvfb-run, which passes no signal on, so a stop reaches the launcher through
# stop_launcher, never through the process it was started by.
start_launcher() {
  LAUNCHER_EXE=$(realpath "$1")
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: starting the launcher on a virtual screen (xvfb-run)." >&2
    set -- xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
  fi
  setsid "$@" &
  LAUNCH_SESSION=$!
}

# The processes of the launcher's session that have not ended; with an
# executable named, only those running it. Read from /proc: a minimal system
# may have no ps.
session_processes() {
  local stat line state sid pid exe
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # After the command name in parentheses: state, parent, group, session.
    read -r state _ _ sid _ <<<"${line##*) }"
    [[ $sid == "$LAUNCH_SESSION" && $state != Z ]] || continue
    pid=${stat#/proc/}
    pid=${pid%/stat}
    if [[ -n "${1:-}" ]]; then
      exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
      [[ $exe == "$1" ]] || continue
    fi
    echo "$pid"
  done
}

# Ends the launcher, and again should xvfb-run start it meanwhile; xvfb-run
# then ends by itself, taking its X server and its files along. What of the
# session outlives the launcher by 30 s is sent TERM, and KILL 5 s later.
stop_launcher() {
  [[ -n "${LAUNCH_SESSION:-}" ]] || return 0
  # A second signal must not cut this short.
  trap "" HUP INT TERM
  local tenths left
  for ((tenths = 0; tenths < 400; tenths++)); do
    left=$(session_processes)
    [[ -n "$left" ]] || break
    # shellcheck disable=SC2086
    if ((tenths < 300)); then
      left=$(session_processes "$LAUNCHER_EXE")
      [[ -z "$left" ]] || kill -TERM $left 2>/dev/null || true
    elif ((tenths < 350)); then
      kill -TERM $left 2>/dev/null || true
    else
      kill -KILL $left 2>/dev/null || true
    fi
    sleep 0.1
  done
  wait "$LAUNCH_SESSION" 2>/dev/null || true
}

# Waits for the launcher; a stop signal to this script ends it (and the demo
# distribution) before the script ends.
run_launcher() {
  start_launcher "$@"
  wait "$LAUNCH_SESSION"
}

if [[ "${1:-}" == "--service" ]]; then
  # The shipped form: no test settings can be injected into this build.
  cmake -S . -B build-release -G Ninja -DVANTMOOR_TESTING=OFF -DVANTMOOR_BUILD_TESTS=OFF \
    -DVANTMOOR_BUILD_BENCH=OFF
  cmake --build build-release -j "$JOBS" --target vantmoor-launcher
  trap stop_launcher EXIT
  trap "exit 129" HUP
  trap "exit 130" INT
  trap "exit 143" TERM
  run_launcher ./build-release/src/public_app/vantmoor-launcher
  exit $?
fi

# The demo: a test build, whose launcher connects to the demo distribution in
# place of the distribution host and trusts its CA and release key, all named
# by the environment.
cmake -S . -B build -G Ninja -DVANTMOOR_TESTING=ON
cmake --build build -j "$JOBS" --target vantmoor-launcher vantmoor_demo_distribution

WORK=$(mktemp -d)
cleanup() {
  trap "" HUP INT TERM
  stop_launcher
  if [[ -n "${SERVER_PID:-}" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 129" HUP
trap "exit 130" INT
trap "exit 143" TERM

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
run_launcher ./build/src/public_app/vantmoor-launcher
