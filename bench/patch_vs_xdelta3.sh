#!/usr/bin/env bash
# Patch maker and applier against xdelta3 (no secondary compression, as our
# stream has none) on the benchmark pairs: patch size, making time and peak
# memory, applying time. Prints a markdown table with the ratios.
# Usage: bench/patch_vs_xdelta3.sh BUILD_DIR [PAIR...]   (pairs: exe6 exe64)
# BUILD_DIR is an optimised build with the targets zqtool and patch_pairs.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(exe6 exe64)
zq=$build/tools/zqtool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/patch_pairs" "$work" >/dev/null

# "seconds peak-KiB" of one run.
timed() {
    local out=$1
    shift
    /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null
    cat "$out"
}

mean_of() {  # hyperfine JSON, command index -> mean seconds
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$1" "$2"
}

printf '| pair | source -> target | zqtool diff: patch, time, peak RSS | xdelta3 -e -9 -S none: patch, time, peak RSS | patch size ratio | zqtool apply | xdelta3 -d | apply time ratio |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for pair in "${pairs[@]}"; do
    src=$work/$pair.src
    tgt=$work/$pair.tgt
    read -r zt zm < <(timed "$work/time" "$zq" diff "$src" "$tgt" "$work/$pair.zqp")
    read -r xt xm < <(timed "$work/time" xdelta3 -e -9 -S none -f -s "$src" "$tgt" "$work/$pair.vcd")
    zs=$(stat -c %s "$work/$pair.zqp")
    xs=$(stat -c %s "$work/$pair.vcd")

    # Both must give the target back before their times mean anything.
    "$zq" apply "$src" "$work/$pair.zqp" "$work/out.zq"
    cmp "$work/out.zq" "$tgt"
    xdelta3 -d -f -s "$src" "$work/$pair.vcd" "$work/out.xd"
    cmp "$work/out.xd" "$tgt"

    # Twice, in both orders, so that a change of load on a shared machine
    # weighs on both tools alike; the output file is removed before each run.
    apply_zq="$zq apply $src $work/$pair.zqp $work/out.zq"
    apply_xd="xdelta3 -d -f -s $src $work/$pair.vcd $work/out.xd"
    hyperfine -N --warmup 2 --runs 15 --prepare "rm -f $work/out.zq $work/out.xd" \
        --export-json "$work/a1.json" "$apply_zq" "$apply_xd" >/dev/null
    hyperfine -N --warmup 2 --runs 15 --prepare "rm -f $work/out.zq $work/out.xd" \
        --export-json "$work/a2.json" "$apply_xd" "$apply_zq" >/dev/null
    za=$(python3 -c "print(($(mean_of "$work/a1.json" 0) + $(mean_of "$work/a2.json" 1)) / 2)")
    xa=$(python3 -c "print(($(mean_of "$work/a1.json" 1) + $(mean_of "$work/a2.json" 0)) / 2)")

    python3 - "$pair" "$(stat -c %s "$src")" "$(stat -c %s "$tgt")" "$zs" "$zt" "$zm" "$xs" "$xt" "$xm" "$za" "$xa" <<'EOF'
import sys
pair, n, m, zs, zt, zm, xs, xt, xm, za, xa = sys.argv[1:]
n, m, zs, xs, zm, xm = map(int, (n, m, zs, xs, zm, xm))
zt, xt, za, xa = map(float, (zt, xt, za, xa))
mib = lambda kib: f"{kib / 1024:.0f} MiB"
print(f"| {pair} | {n:,} -> {m:,} | {zs:,} B, {zt:.2f} s, {mib(zm)} | {xs:,} B, {xt:.2f} s, {mib(xm)} "
      f"| {zs / xs:.3f} | {za * 1000:.1f} ms | {xa * 1000:.1f} ms | {za / xa:.2f} |")
EOF
done
