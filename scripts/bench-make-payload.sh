#!/usr/bin/env bash
# zqtool make-payload on the demo game scaled to an archive of about 300 MB
# (63 changed members, 2 changed executables): a first run into an empty
# folder on 1 and on 2 threads, and a rerun with nothing changed. GNU time
# gives each run's wall and CPU time and peak memory; medians of RUNS runs.
#
# Usage: scripts/bench-make-payload.sh [EXTRA_MIB]     (default 266: a zq10.dat of ~300 MB)
#   BUILD  environment: an optimised build folder (default build/release)
#   WORK   environment: where the game goes (default $BUILD/bench-make-payload; ~400 MB of disk)
#   RUNS   environment: runs of each kind (default 3)
#   FORM   environment: "files" (TRANSLATED/dat/, the default) or "archive" (TRANSLATED/zq10.dat)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
extra=${1:-266}
runs=${RUNS:-3}
form=${FORM:-files}
build=$(realpath -m "${BUILD:-$root/build/release}")
work=$(realpath -m "${WORK:-$build/bench-make-payload}")
zqtool=$build/tools/zqtool
demogame=$build/tools/demogame/oskavel-demogame
for f in "$zqtool" "$demogame"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing: run scripts/install-deps.sh" >&2; exit 1; }

game=$work/game
translated=$work/translated
# Made again when the generator is newer than the game.
if [ ! "$game/.extra-$extra" -nt "$demogame" ]; then
  rm -rf "$game" "$translated" "$work/whole"
  "$demogame" --extra-mib "$extra" "$game" "$translated"
  touch "$game/.extra-$extra"
fi
if [ "$form" = archive ]; then
  # The whole translated archive: the game's members with the translated ones in their place.
  if [ ! -f "$work/whole/zq10.dat" ] || [ "$game/.extra-$extra" -nt "$work/whole/zq10.dat" ]; then
    rm -rf "$work/whole" "$work/parts"
    mkdir -p "$work/whole"
    "$zqtool" dat extract "$game/zq10.dat" "$work/parts"
    cp "$translated"/dat/* "$work/parts/"
    "$zqtool" dat create "$work/whole/zq10.dat" "$work/parts"
    cp "$translated"/*.exe "$work/whole/"
    rm -rf "$work/parts"
  fi
  translated=$work/whole
fi
(cd "$game" && stat -c '%n %s' custom.exe zq10.exe zq10.dat)
echo "TRANSLATED: $form form ($translated)"

payload=$root/payload
args=(--banner "$payload/banner.txt" --font ROZaveriz ROZaveriz.ttf "$payload/ROZaveriz.ttf")

# One run under GNU time: "SECONDS KIB CPU_SECONDS" on stdout, make-payload's total line kept.
timed() {
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$zqtool" make-payload "$game" "$translated" "$@" > "$work/out.txt"
  tail -1 "$work/out.txt" > "$work/last.txt"
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

report() {  # NAME, then lines "SECONDS KIB CPU_SECONDS"
  local name=$1 lines
  lines=$(cat)
  printf '%-28s %6.2f s wall, %6.2f s CPU, peak %7d KiB   (wall: %s)\n' "$name" \
    "$(echo "$lines" | cut -d' ' -f1 | median)" "$(echo "$lines" | cut -d' ' -f3 | median)" \
    "$(echo "$lines" | cut -d' ' -f2 | sort -n | tail -1)" "$(echo "$lines" | cut -d' ' -f1 | tr '\n' ' ' | sed 's/ $//')"
}

for threads in 1 2; do
  for i in $(seq "$runs"); do
    rm -rf "$work/out"
    timed "$work/out" -j "$threads" "${args[@]}"
  done | report "first run, -j $threads"
  echo "  $(cat "$work/last.txt")"
done
for i in $(seq "$runs"); do
  timed "$work/out" -j 2
done | report "rerun, nothing changed, -j 2"
echo "  $(cat "$work/last.txt")"
grep -q ' unchanged$' "$work/last.txt" || { echo "the rerun changed the folder" >&2; exit 1; }
