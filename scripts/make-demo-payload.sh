#!/usr/bin/env bash
# Regenerates a payload folder from the demo game, the way a translation team
# makes its own: the game and its translation come from oskavel-demogame, the
# payload from `zqtool make-payload`, the font from Debian's fonts-quicksand.
# Run again, it reuses every patch whose source and target did not change.
#
# Usage: scripts/make-demo-payload.sh [--small] [OUT_DIR]
#   OUT_DIR  default: payload/ (with --small: tests/run/payload/, the unit tests' payload)
#   BUILD    environment: the build folder with zqtool and oskavel-demogame (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
small=""
if [ "${1:-}" = "--small" ]; then
  small="--small"
  shift
fi
out=${1:-$root/payload}
[ -n "$small" ] && [ $# -eq 0 ] && out=$root/tests/run/payload
build=${BUILD:-$root/build/release}
zqtool=$build/tools/zqtool
demogame=$build/tools/demogame/oskavel-demogame
font=/usr/share/fonts/truetype/quicksand/Quicksand-Regular.ttf
for f in "$zqtool" "$demogame"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
done
[ -n "$small" ] || [ -f "$font" ] || { echo "missing $font: run scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demogame" $small "$work/game" "$work/translated" >/dev/null

if [ -n "$small" ]; then
  # A stand-in for a font: the tests only check that its bytes come back.
  python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 256) % 251 for i in range(6000)))' > "$work/font.bin"
  printf 'Oskavel test payload\n\nTesting: The unit tests\n\n' > "$work/banner.txt"
  fontargs=(--font TestFont test.ttf "$work/font.bin")
else
  cat > "$work/banner.txt" <<'BANNER'
Oskavel English Patch v1.0 for v1.00a (full)

Translation: The Oskavel fan translation team
Script editing: The editing circle of the fan forum
Proofreading: Volunteer proofreaders from the community
Programming: The installer and tools crew
Graphics: The title screen and menu group
Font: The Quicksand Project Authors (SIL Open Font License 1.1)
Testing: Everyone who played the beta builds
Thanks: All players who waited patiently for this patch

BANNER
  fontargs=(--font ROZaveriz ROZaveriz.ttf "$font")
fi

"$zqtool" make-payload "$work/game" "$work/translated" "$out" --banner "$work/banner.txt" "${fontargs[@]}"

if [ -z "$small" ]; then
  # Kept by later make-payload runs: it is not one of the files they write.
  {
    printf 'ROZaveriz.ttf is the file Quicksand-Regular.ttf of the Debian package fonts-quicksand,\n'
    printf 'unchanged but for its file name. Its copyright and licence, from that package:\n\n'
    sed -n '/^Files: \*$/,/^Files: debian/p' /usr/share/doc/fonts-quicksand/copyright | sed '$d'
  } > "$work/LICENSE"
  cmp -s "$work/LICENSE" "$out/ROZaveriz.LICENSE" || cp "$work/LICENSE" "$out/ROZaveriz.LICENSE"
fi
