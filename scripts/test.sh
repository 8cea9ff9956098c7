#!/usr/bin/env bash
# Every test: unit tests, corpus replays and bounded fuzzing under ASan/UBSan/LSan,
# the scripted end-to-end tests, and the Windows installer under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every package, once: the Windows build below does not check them again.
scripts/install-deps.sh all

fuzz_seconds=${OSKAVEL_FUZZ_SECONDS:-20}
jobs=$(nproc)

cmake --preset asan -DOSKAVEL_FUZZ_SECONDS="$fuzz_seconds" -DOSKAVEL_WINE_TESTS=ON >/dev/null
cmake --build --preset asan -j "$jobs"

# The Windows installer (its payload compiler is built natively first).
scripts/build-windows.sh --no-deps

ctest --preset asan -j "$jobs"
