#!/usr/bin/env bash
# Sets up the machine, checks the format of every Android.bp file, the naming
# rules, the C++ format and a compile with Android's flags, then builds
# and runs every test four times: a normal build, one with AddressSanitizer and
# UndefinedBehaviorSanitizer, one with ThreadSanitizer, and a 32-bit (i386)
# build, and last once against libc++ (scripts/test_libcxx.sh). Fails when any
# check, test or sanitizer check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
echo "=== Android.bp format"
blueprints=$(git ls-files '*Android.bp')
unformatted=$(bpfmt -l $blueprints) || status=1
if [ -n "$unformatted" ]; then
    echo "not in bpfmt's format (bpfmt -d shows how):" $unformatted >&2
    status=1
fi

echo "=== naming rules (CONTRIBUTING.md)"
python3 scripts/check_naming_test.py && python3 scripts/check_naming.py || status=1

echo "=== clang-format"
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror || status=1

echo "=== Android's flags: clang, -fno-exceptions, -Werror"
bash scripts/check_device_flags.sh || status=1

# Sanitizer findings end the process with a failing status.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for flavour in normal asan tsan i386; do
    echo "=== $flavour build"
    bash scripts/build.sh "$flavour"
    echo "=== $flavour tests"
    (cd "build/$flavour" && ctest --output-on-failure -j "$(nproc)") || status=1
    # One short pass over the benchmarks; the decoder's row writes a 1 GB log
    # and runs from scripts/bench.sh only.
    [ "$flavour" != normal ] || build/normal/bench/watchdogcdr_bench --benchmark_min_time=0.01 --benchmark_filter='-threads:16|parked:100|Decode_' || status=1
done
# Once more against libc++, unpacked into the build's folder.
echo "=== libc++ build and tests"
bash scripts/test_libcxx.sh || status=1
exit $status
