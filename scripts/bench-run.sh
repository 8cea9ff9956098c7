#!/usr/bin/env bash
# The patch run against a plain copy of the same bytes, on the demo game scaled
# to an archive of about 300 MB: hyperfine for the times, GNU time for the run's
# peak memory. The run puts each output on the disk before it takes its name,
# so the copy it is measured against flushes each file too (sync FILE...); the
# copy without the flush is timed beside them, to show what the flushes cost.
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

# The copy reads what the run reads and writes what it writes, through cat;
# sync with file names has each file's bytes put on the disk (fsync).
copy="cat custom.exe > custom_e.exe && cat zq10.exe > zq10e.exe && cat zq10.dat > zq10e.dat && cat '$font' > ROZaveriz.ttf"
flush="sync custom_e.exe zq10e.exe zq10e.dat ROZaveriz.ttf"
json=$work/hyperfine.json
# Each timed run starts with nothing left to write back from the one before.
(cd "$game" && hyperfine --warmup 1 --runs "${RUNS:-7}" --prepare sync --export-json "$json" \
   -n "patch run" "'$patch' > /dev/null" \
   -n "plain copy, flushed" "$copy && $flush" \
   -n "plain copy, not flushed" "$copy")

python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
run, copy, bare = r["patch run"], r["plain copy, flushed"], r["plain copy, not flushed"]
# Medians too: on a shared machine a few slow runs pull the means around.
for name, x in [("patch run", run), ("plain copy, flushed", copy), ("plain copy, not flushed", bare)]:
    print("%-24s mean %.3f s +- %.3f, median %.3f s, min %.3f s"
          % (name, x["mean"], x["stddev"], x["median"], x["min"]))
print("ratio (run / flushed copy): %.2f by the means, %.2f by the medians, %.2f by the fastest runs"
      % (run["mean"] / copy["mean"], run["median"] / copy["median"], run["min"] / copy["min"]))
print("the flushes cost the copy: %.3f s by the medians" % (copy["median"] - bare["median"]))
PY

# Peak memory of one run (maximum resident set size).
/usr/bin/time -v "$patch" "$game" 2>"$work/time.txt" >/dev/null
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
largest=$("$build/tools/zqtool" dat list "$game/zq10.dat" | sort -t"$(printf '\t')" -k3 -n | tail -1 | cut -f1,3)
echo "peak memory of the run: $rss KiB; zq10.exe $(stat -c %s "$game/zq10.exe") bytes; largest member: $largest bytes"
