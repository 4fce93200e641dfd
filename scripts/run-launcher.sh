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

# Run in the launcher's place by the session start_launcher makes: writes its
# own process id (the launcher's, once it has become the launcher) to the file
# named by $0, and on a virtual screen ($1 = screen) the other processes its
# parent, xvfb-run, runs then: its X server. Then becomes the launcher ($2 on).
# shellcheck disable=SC2016
LAUNCHER_WRAPPER='ids=$$
if [ "$1" = screen ]; then ids="$ids $(cat "/proc/$PPID/task/$PPID/children" 2>/dev/null)"; fi
echo $ids >"$0" || exit 1
shift
exec "$@"'

# Starts the launcher in the background, in a session of its own: on a virtual
# screen (xvfb-run) when there is no display. What this script starts may be
# xvfb-run, which passes no signal on, so a stop reaches the launcher through
# stop_launcher, by the process id the launcher wrote as it started, never
# through the process it was started by and never by its file's name (a
# rebuild replaces that file under the running launcher).
start_launcher() {
  LAUNCHER_IDS=$(mktemp)
  local screen=""
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: starting the launcher on a virtual screen (xvfb-run)." >&2
    screen=screen
  fi
  set -- sh -c "$LAUNCHER_WRAPPER" "$LAUNCHER_IDS" "$screen" "$@"
  [[ -z "$screen" ]] || set -- xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
  setsid "$@" &
  LAUNCH_SESSION=$!
}

# Whether the process has not ended and belongs to the launcher's session (so a
# process id taken since by another program never counts). Read from /proc: a
# minimal system may have no ps.
in_launch_session() {
  local line state sid
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  # After the command name in parentheses: state, parent, group, session.
  read -r state _ _ sid _ <<<"${line##*) }"
  [[ $state != Z && $sid == "$LAUNCH_SESSION" ]]
}

# Milliseconds of the system clock, in NOW (no program started for it).
read_clock() {
  NOW=${EPOCHREALTIME//[!0-9]/}
  NOW=$((10#$NOW / 1000))
}

# The processes of the launcher's session that have not ended, in SESSION_LEFT:
# every /proc/<pid>/stat read by one program, not by a loop of this shell.
read_session() {
  # A process may end between the listing and the read: cat goes on past it.
  SESSION_LEFT=$({ cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v sid="$LAUNCH_SESSION" '
    { pid = $1; sub(/.*\) /, "") }
    # After the command name in parentheses: state, parent, group, session.
    $1 != "Z" && $4 == sid { printf "%s ", pid }') || SESSION_LEFT=""
}

# Ends the launcher: TERM, and KILL when it is still there 3 s later; xvfb-run,
# if it started the launcher (and again should it start it meanwhile), then
# ends by itself, taking its X server and its files along. What of these is
# still there 6 s into the stop is ended with KILL. The launcher's web
# processes end as it ends: the rest of its session gets 2 s more to end.
# What is still there then is a program the launcher opened for the player (a
# file manager), which is left running. The whole stop takes 8 s at most.
stop_launcher() {
  if [[ -z "${LAUNCH_SESSION:-}" ]]; then
    [[ -z "${LAUNCHER_IDS:-}" ]] || rm -f "$LAUNCHER_IDS"
    return 0
  fi
  # A second signal must not cut this short.
  trap "" HUP INT TERM
  local begin launcher="" screen_ids="" screen=() pid waiting term_at="" grace_end
  read_clock
  begin=$NOW
  while :; do
    read_clock
    if [[ -z "$launcher" ]] && read -r launcher screen_ids <"$LAUNCHER_IDS" 2>/dev/null; then
      read -ra screen <<<"$screen_ids"
    fi
    waiting=()
    for pid in "$LAUNCH_SESSION" ${launcher:+"$launcher"} "${screen[@]}"; do
      if in_launch_session "$pid"; then waiting+=("$pid"); fi
    done
    ((${#waiting[@]} > 0)) || break
    if ((NOW - begin >= 6000)); then
      kill -KILL "${waiting[@]}" 2>/dev/null || true
      break
    fi
    if [[ -n "$launcher" ]] && in_launch_session "$launcher"; then
      if [[ -z "$term_at" ]]; then
        kill -TERM "$launcher" 2>/dev/null || true
        term_at=$NOW
      elif ((NOW - term_at >= 3000)); then
        kill -KILL "$launcher" 2>/dev/null || true
      fi
    fi
    sleep 0.1
  done
  wait "$LAUNCH_SESSION" 2>/dev/null || true
  rm -f "$LAUNCHER_IDS"
  read_clock
  grace_end=$((NOW + 2000 < begin + 8000 ? NOW + 2000 : begin + 8000))
  while read_session && [[ -n "$SESSION_LEFT" ]] && ((NOW < grace_end)); do
    sleep 0.1
    read_clock
  done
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
