#!/usr/bin/env bash
# Builds the normal flavour, runs every benchmark and prints each measurement
# as a ratio to the floors measured in the same repetitions, with the spread
# of those ratios over the repetitions.
#   scripts/bench.sh [benchmark arguments, e.g. --benchmark_filter=Scan]
#
# Each paired benchmark measures the library and its floors in alternating
# blocks within every repetition (bench/PairedRounds.h), so each repetition
# gives a ratio. When a ratio's p10 to p90 spread is wider than
# BENCH_SPREAD of its median, the runs concerned are repeated with repetitions
# twice as long, up to BENCH_ROUNDS rounds in all; the table keeps each run's
# last round.
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${BENCH_REPETITIONS:-10}
min_time=${BENCH_MIN_TIME:-0.1}
spread=${BENCH_SPREAD:-0.10}
rounds=${BENCH_ROUNDS:-3}

bash scripts/build.sh normal >&2
out=build/normal/bench
rm -f "$out"/results-*.json
files=()
filter=()
for round in $(seq 1 "$rounds"); do
    echo "=== round $round: $repetitions repetitions of at least $min_time s each ${filter[*]}" >&2
    "$out/watchdogcdr_bench" --benchmark_repetitions="$repetitions" \
        --benchmark_min_time="$min_time" --benchmark_display_aggregates_only=true \
        --benchmark_out="$out/results-$round.json" --benchmark_out_format=json \
        "$@" "${filter[@]}" >&2
    if [ ! -s "$out/results-$round.json" ]; then
        echo "no benchmark ran; does the filter match any (--benchmark_list_tests)?" >&2
        exit 2
    fi
    files+=("$out/results-$round.json")
    unsettled=$(python3 bench/ratios.py --unsettled "$spread" "${files[@]}")
    [ -n "$unsettled" ] || break
    filter=("--benchmark_filter=$unsettled")
    min_time=$(python3 -c "print(2 * $min_time)")
done
[ -z "$unsettled" ] || echo "=== still wider than $spread after $rounds rounds: $unsettled" >&2
python3 bench/ratios.py "${files[@]}"
