#!/usr/bin/env bash
# Builds the Windows installer: first a native release zqtool (the payload
# compiler runs on the build machine), then the mingw-w64 cross build.
# Result: build/windows/win32/OskavelPatch.exe (and the Wine tests' helper,
# build/windows/tests/wine/wine_probe.exe).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all
jobs=$(nproc)

cmake --preset release >/dev/null
# zqtool compiles the payload; the Wine tests also use it, the demo game
# generator and the native patch run.
cmake --build --preset release --target zqtool oskavel-demogame oskavel-patch -j "$jobs"

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

exe=build/windows/win32/OskavelPatch.exe
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
echo "$exe: $(stat -c %s "$exe") bytes; imports: $dlls"
