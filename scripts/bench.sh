#!/usr/bin/env bash
# Builds the normal flavour, runs every benchmark and prints each measurement
# as a ratio to the floors measured in the same run.
#   scripts/bench.sh [benchmark arguments, e.g. --benchmark_filter=Scan]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh normal
results=build/normal/bench/results.json
# Many short repetitions in random order spread the machine's noise over all
# benchmarks alike; the table uses their medians (and the worst of the dumps).
build/normal/bench/watchdogcdr_bench --benchmark_repetitions=10 --benchmark_min_time=0.1 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_out="$results" --benchmark_out_format=json "$@"
python3 bench/ratios.py "$results"
