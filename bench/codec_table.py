#!/usr/bin/env python3
"""Runs the codec benchmarks and prints the table of docs/benchmarks.md.

Usage: bench/codec_table.py BUILD_DIR   (a Release build with OSKAVEL_BENCH)
Medians of 5 repetitions, in MB/s (10^6 bytes per second of CPU time): input
bytes for encoding and scrambling, output bytes for decoding.
"""
import json
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
cmd = [f"{build}/bench/oskavel_bench",
       "--benchmark_filter=zq_lz|reference_lz|zq_unlz|zq_encrypt|zq_decrypt",
       "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
       "--benchmark_format=json"]
runs = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
median = {b["run_name"]: b for b in runs["benchmarks"] if b.get("aggregate_name") == "median"}

def rate(name):
    return median[name]["bytes_per_second"] / 1e6

print("| Input (1 MiB) | zq_lz | reference encoder | zq_lz / reference | compressed size | zq_unlz |")
print("|---|---:|---:|---:|---:|---:|")
for kind in ["text", "binary", "random", "zeros", "chains"]:
    fast, ref = rate(f"BM_zq_lz/{kind}"), rate(f"BM_reference_lz/{kind}")
    ratio = median[f"BM_zq_lz/{kind}"]["ratio"]
    print(f"| {kind} | {fast:.1f} | {ref:.1f} | {fast / ref:.2f}x | {ratio:.3f} | {rate(f'BM_zq_unlz/{kind}'):.0f} |")
print()
print("| Scrambler (1 MiB, 1 KiB blocks) | MB/s |")
print("|---|---:|")
for name in ["BM_zq_encrypt", "BM_zq_decrypt"]:
    print(f"| {name[3:]} | {rate(name):.0f} |")
ctx = runs["context"]
print()
print(f"Machine: {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, load average "
      f"{', '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))} at the start of the run.")
