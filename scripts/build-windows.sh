#!/usr/bin/env bash
# Builds the Windows installer for a payload folder (default: the demo payload
# in payload/): first the native release tools for the same payload (zqtool,
# which compiles the payload during the cross build, and for the Wine tests
# oskavel-patch and the demo game generator), then the mingw-w64 cross build.
# Result: build/windows/win32/OskavelPatch.exe (and the Wine tests' helper,
# build/windows/tests/wine/wine_probe.exe). The last line is the installer's
# SHA-256: every build of one commit and payload gives the same bytes, so a
# team can publish it and anyone can compare. --no-deps skips the package check
# (scripts/test.sh has installed every package already).
#
#   scripts/build-windows.sh [--no-deps] [PAYLOAD_DIR]
set -euo pipefail
deps=1
if [ "${1:-}" = "--no-deps" ]; then
  deps=0
  shift
fi
if [ $# -gt 1 ]; then
  echo "usage: $0 [--no-deps] [PAYLOAD_DIR]" >&2
  exit 2
fi
payload=$(realpath "${1:-$(dirname "$0")/../payload}")
[ -f "$payload/payload.txt" ] || { echo "$0: $payload holds no payload.txt" >&2; exit 2; }
cd "$(dirname "$0")/.."

[ "$deps" -eq 0 ] || scripts/install-deps.sh all
jobs=$(nproc)

cmake --preset release -DOSKAVEL_PAYLOAD_DIR="$payload" >/dev/null
cmake --build --preset release --target zqtool oskavel-demogame oskavel-patch -j "$jobs"

cmake --preset windows -DOSKAVEL_PAYLOAD_DIR="$payload" >/dev/null
cmake --build --preset windows -j "$jobs"

exe=build/windows/win32/OskavelPatch.exe
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
echo "$exe: $(stat -c %s "$exe") bytes; imports: $dlls"
echo "payload: $payload"
echo "SHA-256: $(sha256sum "$exe" | cut -d' ' -f1)"
