#!/usr/bin/env bash
# A configure without the test hooks (a launcher for players) stops with an
# error that names the key variable and its form when the release key is not
# 44 Base64 characters of 32 bytes or the updater key is not the Base64 of a
# minisign public-key file; with both keys valid it goes on.
#   configure_release_keys.sh <source folder> <cmake> <ninja>
set -euo pipefail
SOURCE=$1
CMAKE=$2
NINJA=$3
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vantmoor-configure-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

minisign -G -W -p "$SCRATCH/updater.pub" -s "$SCRATCH/updater.key" >/dev/null
UPDATER=$(base64 -w0 "$SCRATCH/updater.pub")
RELEASE=$(head -c 32 /dev/urandom | base64 -w0)
KEY_LINE=$(sed -n 2p "$SCRATCH/updater.pub")
# The same file with a signature algorithm minisign keys never have.
OTHER_ALGORITHM=$(printf 'untrusted comment: minisign public key\n%s\n' \
  "$(printf '%s' "$KEY_LINE" | base64 -d | { printf 'EE'; tail -c +3; } | base64 -w0)" | base64 -w0)

failures=0
# One build folder for every case: the compiler checks run once.
configure() {
  "$CMAKE" -S "$SOURCE" -B "$SCRATCH/build" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
    -DVANTMOOR_TESTING=OFF -DVANTMOOR_BUILD_TESTS=OFF -DVANTMOOR_BUILD_BENCH=OFF "$@" \
    >"$SCRATCH/out" 2>&1
}

# refuses <case> <variable named in the error> <cmake arguments>...
refuses() {
  local name=$1 variable=$2
  shift 2
  if configure "$@"; then
    echo "FAIL $name: the configure went on"
    failures=$((failures + 1))
  elif ! grep -q "$variable must be" "$SCRATCH/out"; then
    echo "FAIL $name: the error does not name $variable"
    cat "$SCRATCH/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

refuses "no release key" VANTMOOR_RELEASE_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY= -DVANTMOOR_UPDATER_PUBLIC_KEY="$UPDATER"
refuses "a release key of 31 bytes" VANTMOOR_RELEASE_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="$(head -c 31 /dev/urandom | base64 -w0)=" \
  -DVANTMOOR_UPDATER_PUBLIC_KEY="$UPDATER"
refuses "a release key of 33 bytes" VANTMOOR_RELEASE_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="$(head -c 33 /dev/urandom | base64 -w0)" \
  -DVANTMOOR_UPDATER_PUBLIC_KEY="$UPDATER"
refuses "a release key with a character outside Base64" VANTMOOR_RELEASE_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="${RELEASE:0:10}-${RELEASE:11}" -DVANTMOOR_UPDATER_PUBLIC_KEY="$UPDATER"
refuses "a release key whose unused bits are set" VANTMOOR_RELEASE_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="${RELEASE:0:42}B=" -DVANTMOOR_UPDATER_PUBLIC_KEY="$UPDATER"
refuses "a release key in URL-safe Base64" VANTMOOR_RELEASE_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="_${RELEASE:1}" -DVANTMOOR_UPDATER_PUBLIC_KEY="$UPDATER"
refuses "no updater key" VANTMOOR_UPDATER_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="$RELEASE" -DVANTMOOR_UPDATER_PUBLIC_KEY=
refuses "the key line alone in place of the file" VANTMOOR_UPDATER_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="$RELEASE" -DVANTMOOR_UPDATER_PUBLIC_KEY="$KEY_LINE"
refuses "the file's text, not its Base64" VANTMOOR_UPDATER_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="$RELEASE" -DVANTMOOR_UPDATER_PUBLIC_KEY="$(cat "$SCRATCH/updater.pub")"
# The file cut short inside its key line. minisign writes the key identifier
# in the comment without leading zeros, so a cut at a fixed offset of the
# Base64 would sometimes drop only the final newline, which is still valid.
TRUNCATED=$(head -c -5 "$SCRATCH/updater.pub" | base64 -w0)
refuses "a truncated updater key" VANTMOOR_UPDATER_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="$RELEASE" -DVANTMOOR_UPDATER_PUBLIC_KEY="$TRUNCATED"
refuses "a key of another algorithm" VANTMOOR_UPDATER_PUBLIC_KEY \
  -DVANTMOOR_RELEASE_PUBLIC_KEY="$RELEASE" -DVANTMOOR_UPDATER_PUBLIC_KEY="$OTHER_ALGORITHM"

if configure -DVANTMOOR_RELEASE_PUBLIC_KEY="$RELEASE" -DVANTMOOR_UPDATER_PUBLIC_KEY="$UPDATER"; then
  echo "ok   both keys valid: the configure goes on"
else
  echo "FAIL both keys valid: the configure stopped"
  cat "$SCRATCH/out"
  failures=$((failures + 1))
fi
exit $((failures > 0))
