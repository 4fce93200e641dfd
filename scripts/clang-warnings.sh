#!/usr/bin/env bash
# Compiles every source of a configured build once more with clang, syntax
# only, under the build's own flags (-Wall -Wextra -Wpedantic -Werror): the code
# must be free of warnings under both compilers. Run after scripts/test.sh.
#   scripts/clang-warnings.sh [build folder]   (build/ by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${1:-build}
[[ -f $BUILD/compile_commands.json ]] || { echo "no $BUILD/compile_commands.json: configure and build first" >&2; exit 2; }

# One command per line, from the compilation database: g++ becomes clang++,
# the object file becomes no output at all.
COMMANDS=$(mktemp)
trap 'rm -f "$COMMANDS"' EXIT
cmake -DDATABASE="$BUILD/compile_commands.json" -P cmake/clang_syntax_commands.cmake >"$COMMANDS" 2>&1
count=$(wc -l <"$COMMANDS")
echo "checking $count sources with $(clang++ --version | head -1)"
# Each line is a shell command, quoted as the database quotes it.
if ! tr '\n' '\0' <"$COMMANDS" | xargs -0 -P "$(nproc)" -n 1 bash -c; then
  echo "clang found warnings (above)" >&2
  exit 1
fi
echo "no clang warnings"
