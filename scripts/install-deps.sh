#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# launcher need. Safe to run again: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  clang-format clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libzip-dev zipcmp zipmerge ziptool zip python3
  libbrotli-dev brotli libidn2-dev
  libwebkit2gtk-4.1-dev libgdk-pixbuf-2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev
  chromium xvfb xauth x11-utils xdotool imagemagick webkit2gtk-driver xdg-utils
  minisign
)

# Node.js and npm run the browser tests; some images ship them outside Debian's packaging.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's Chromium through playwright-core (no browser download)
# and check the page with axe-core.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
UI_MODULES="$ROOT/tests/ui/node_modules"
if [[ -f "$ROOT/tests/ui/package.json" && ! ( -d "$UI_MODULES/playwright-core" && -d "$UI_MODULES/axe-core" ) ]]; then
  (cd "$ROOT/tests/ui" && npm install --no-audit --no-fund --loglevel=error)
fi
