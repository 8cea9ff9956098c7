#!/usr/bin/env bash
# Regenerates a payload folder from the demo game: the game and its translation
# come from oskavel-demogame, every patch from `zqtool diff`, the font from
# Debian's fonts-quicksand.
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

rm -rf "$out/ext" "$out/dat"
mkdir -p "$out/ext" "$out/dat" "$work/members"
{
  echo "# The demo payload, made by scripts/make-demo-payload.sh${small:+ --small} from the demo game."
  echo "# One entry a line: banner FILE | ext NAME PATCH | dat NAME PATCH | font NAME FILENAME FONTFILE"
  echo "banner banner.txt"
  for exe in custom.exe zq10.exe; do
    "$zqtool" diff "$work/game/$exe" "$work/translated/$exe" "$out/ext/$exe.zqp"
    echo "ext $exe ext/$exe.zqp"
  done
  for path in $(cd "$work/translated/dat" && LC_ALL=C ls); do
    "$zqtool" dat get "$work/game/zq10.dat" "$path" "$work/members/$path"
    "$zqtool" diff "$work/members/$path" "$work/translated/dat/$path" "$out/dat/$path.zqp"
    echo "dat $path dat/$path.zqp"
  done
  if [ -n "$small" ]; then
    echo "font TestFont test.ttf font.bin"
  else
    echo "font ROZaveriz ROZaveriz.ttf ROZaveriz.ttf"
  fi
} > "$work/payload.txt"
mv "$work/payload.txt" "$out/payload.txt"

if [ -n "$small" ]; then
  # A stand-in for a font: the tests only check that its bytes come back.
  python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 256) % 251 for i in range(6000)))' > "$out/font.bin"
  printf 'Oskavel test payload\n\nTesting: The unit tests\n\n' > "$out/banner.txt"
else
  cp "$font" "$out/ROZaveriz.ttf"
  {
    printf 'ROZaveriz.ttf is the file Quicksand-Regular.ttf of the Debian package fonts-quicksand,\n'
    printf 'unchanged but for its file name. Its copyright and licence, from that package:\n\n'
    sed -n '/^Files: \*$/,/^Files: debian/p' /usr/share/doc/fonts-quicksand/copyright | sed '$d'
  } > "$out/ROZaveriz.LICENSE"
  cat > "$out/banner.txt" <<'BANNER'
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
fi
echo "payload written to $out: $(grep -c '^ext ' "$out/payload.txt") ext, $(grep -c '^dat ' "$out/payload.txt") dat, $(grep -c '^font ' "$out/payload.txt") font"
