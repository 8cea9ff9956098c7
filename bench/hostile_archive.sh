#!/usr/bin/env bash
# Time and peak memory of `zqtool dat verify` and of the patch run (oskavel-patch)
# on archives with very many table records in a small file.
#
#   bench/hostile_archive.sh BUILD [GENERATOR_BUILD] [TIMEOUT_SECONDS]
#
# BUILD is a release build folder holding tools/zqtool, cli/oskavel-patch and
# tools/demogame/oskavel-demogame (the build measured); GENERATOR_BUILD the one
# whose bench/hostile_archive makes the archives (default BUILD). Each command
# runs under /usr/bin/time and is stopped after TIMEOUT_SECONDS (default 600);
# a stopped run shows how many members its log had reached. Work files go to a
# temporary folder that is removed at the end.
set -euo pipefail
build=$(cd "${1:?usage: bench/hostile_archive.sh BUILD [GENERATOR_BUILD] [TIMEOUT_SECONDS]}" && pwd)
gen_build=$(cd "${2:-$1}" && pwd)
limit=${3:-600}
zqtool=$build/tools/zqtool
patch=$build/cli/oskavel-patch
demogame=$build/tools/demogame/oskavel-demogame
generator=$gen_build/bench/hostile_archive
for f in "$zqtool" "$patch" "$demogame" "$generator"; do
  [[ -x $f ]] || { echo "missing $f" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demogame" "$work/game" >/dev/null

# name kind count [padded]
cases=(
  "distinct-80k distinct 80000"
  "repeat-1m repeat 1000000"
  "distinct-1m distinct 1000000"
  "repeat-1m-padded repeat 1000000 padded"
  "distinct-1m-padded distinct 1000000 padded"
)

# Runs a command under time with the limit; prints "seconds peak-KiB exit".
measure() {
  local out=$1
  shift
  /usr/bin/time -f '%e %M %x' -o "$out.time" timeout "$limit" "$@" >"$out" 2>/dev/null || true
  tail -n 1 "$out.time"
}

echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %10s %8s | %-28s | %-28s\n' archive bytes records "dat verify: s, peak MiB" "run: s, peak MiB"
for c in "${cases[@]}"; do
  read -r name kind count pad <<<"$c"
  "$generator" "$kind" "$count" "$work/$name.dat" $pad >/dev/null
  size=$(stat -c %s "$work/$name.dat")

  read -r vs vk vx < <(measure "$work/$name.verify" "$zqtool" dat verify "$work/$name.dat")
  run="$work/run-$name"
  mkdir "$run"
  cp "$work/game/custom.exe" "$work/game/zq10.exe" "$run/"
  cp "$work/$name.dat" "$run/zq10.dat"
  read -r rs rk rx < <(cd "$run" && measure "$work/$name.log" "$patch")

  show() {  # seconds KiB exit [log]
    local note=""
    if [[ $3 == 124 ]]; then
      note=" (stopped"
      [[ -n ${4:-} ]] && note+=" after $(grep -c 'Skipped\.$' "$4" || true) members"
      note+=")"
    elif [[ $3 != 0 ]]; then
      note=" (exit $3)"
    fi
    printf '%s s, %s MiB%s' "$1" "$(awk -v k="$2" 'BEGIN { printf "%.1f", k / 1024 }')" "$note"
  }
  printf '%-18s %10s %8s | %-28s | %-28s\n' "$name" "$size" "$count" "$(show "$vs" "$vk" "$vx")" \
    "$(show "$rs" "$rk" "$rx" "$work/$name.log")"
  rm -rf "$run"
done
