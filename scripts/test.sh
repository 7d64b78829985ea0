#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test three times: a normal
# build, one with AddressSanitizer and UndefinedBehaviorSanitizer, and one with
# ThreadSanitizer. Fails when any test or sanitizer check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Sanitizer findings end the process with a failing status.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

status=0
for flavour in normal asan tsan; do
    echo "=== $flavour build"
    bash scripts/build.sh "$flavour"
    echo "=== $flavour tests"
    (cd "build/$flavour" && ctest --output-on-failure -j "$(nproc)") || status=1
    [ "$flavour" != normal ] || build/normal/bench/watchdogcdr_bench --benchmark_min_time=0.01 --benchmark_filter='-threads:16|parked:100' || status=1
done
exit $status
