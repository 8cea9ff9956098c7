#!/usr/bin/env bash
# The main job: build, then run a small zqtool round trip on a file the build generates.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/release/tools/zqtool "$work/sample.bin"
build/release/tools/zqtool lz "$work/sample.bin" "$work/sample.lz"
size=$(stat -c %s "$work/sample.bin")
build/release/tools/zqtool unlz "$work/sample.lz" "$work/back.bin" "$size"
cmp "$work/sample.bin" "$work/back.bin"
echo "round trip OK: $size bytes -> $(stat -c %s "$work/sample.lz") bytes"
