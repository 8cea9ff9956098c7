#!/usr/bin/env bash
# The patch run against a plain copy of the same bytes, on the demo game scaled
# to an archive of about 300 MB: hyperfine for the times, GNU time for the run's
# peak memory.
#
# Usage: scripts/bench-run.sh [EXTRA_MIB]     (default 266: a zq10.dat of ~300 MB)
#   BUILD  environment: an optimised build folder (default build/release)
#   WORK   environment: where the game goes (default $BUILD/bench-run; ~700 MB of disk)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
extra=${1:-266}
build=$(realpath -m "${BUILD:-$root/build/release}")
work=$(realpath -m "${WORK:-$build/bench-run}")
patch=$build/cli/oskavel-patch
demogame=$build/tools/demogame/oskavel-demogame
for f in "$patch" "$demogame"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine missing: run scripts/install-deps.sh" >&2; exit 1; }

game=$work/game
# Made again when the generator is newer than the game.
if [ ! "$game/.extra-$extra" -nt "$demogame" ]; then
  rm -rf "$game"
  "$demogame" --extra-mib "$extra" "$game"
  touch "$game/.extra-$extra"
fi
font=$root/payload/ROZaveriz.ttf
sizes=$(cd "$game" && stat -c '%n %s' custom.exe zq10.exe zq10.dat)
echo "$sizes"

# The copy reads what the run reads and writes what it writes, through cat.
copy="cat custom.exe > custom_e.exe && cat zq10.exe > zq10e.exe && cat zq10.dat > zq10e.dat && cat '$font' > ROZaveriz.ttf"
json=$work/hyperfine.json
(cd "$game" && hyperfine --warmup 1 --runs "${RUNS:-7}" --export-json "$json" \
   -n "patch run" "'$patch' > /dev/null" \
   -n "plain copy" "$copy")

python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
run, copy = r["patch run"], r["plain copy"]
print("patch run  %.3f s +- %.3f" % (run["mean"], run["stddev"]))
print("plain copy %.3f s +- %.3f" % (copy["mean"], copy["stddev"]))
print("ratio (run / copy): %.2f" % (run["mean"] / copy["mean"]))
PY

# Peak memory of one run (maximum resident set size).
/usr/bin/time -v "$patch" "$game" 2>"$work/time.txt" >/dev/null
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
largest=$("$build/tools/zqtool" dat list "$game/zq10.dat" | sort -t"$(printf '\t')" -k3 -n | tail -1 | cut -f1,3)
echo "peak memory of the run: $rss KiB; zq10.exe $(stat -c %s "$game/zq10.exe") bytes; largest member: $largest bytes"
