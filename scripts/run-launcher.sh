#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target vantmoor-launcher
exec ./build/vantmoor-launcher "$@"
