#!/usr/bin/env bash
# The main job: installs what is missing, builds, generates the demo game in a
# fresh folder and runs the patch on it with oskavel-patch, showing the whole log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target oskavel-patch oskavel-demogame zqtool
game=build/release/demo-game
rm -rf "$game"
build/release/tools/demogame/oskavel-demogame "$game"
echo
set +e
build/release/cli/oskavel-patch "$game"
result=$?
set -e
echo
echo "oskavel-patch exit code: $result; the game folder is $game:"
ls -l "$game"
exit $result
