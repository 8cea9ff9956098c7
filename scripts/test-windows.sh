#!/usr/bin/env bash
# The Windows installer's tests under Wine (tests/wine/wine_test.py), one ctest
# test per case: builds the installer first (unless --no-build), then runs
# `ctest -L wine` in the native release build. Further arguments go to ctest,
# e.g. `-R wine.browse` for one case (its Xvfb and Wine prefix are set up
# around it). Screenshots and logs: build/windows/wine-artifacts/.
#
#   scripts/test-windows.sh [--no-build] [CTEST ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--no-build" ]; then
  shift
else
  scripts/build-windows.sh
fi
cmake --preset release -DOSKAVEL_WINE_TESTS=ON >/dev/null
ctest --preset release -L wine "$@"
