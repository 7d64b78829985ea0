#!/usr/bin/env bash
# Compiles what a device build compiles with the flags Android's build gives
# every module unless its Android.bp says otherwise: clang, -fno-exceptions,
# warnings as errors, plus the clang flavour's own checks. Two steps:
#   headers  a consumer of every public header, one translation unit each
#   sources  the library's and the device stand-ins' sources (Android.bp's srcs)
#   scripts/check_device_flags.sh [headers|sources|all]   (default: all)
# Syntax only: nothing is linked, so it takes seconds. Also refuses calls that
# Bionic lacks (getcontext and its family).
set -euo pipefail
cd "$(dirname "$0")/.."
step=${1:-all}

flags=(-std=c++17 -fsyntax-only -fno-exceptions -Werror -Wall -Wextra
       -Wthread-safety -Wexit-time-destructors -Wshorten-64-to-32)
# The exported headers and the device's header names, which the host layers
# stand in for; the host properties layer before Debian's Android headers.
includes=(-Iinclude -Iplatform/properties/include -Iplatform/tarnlog/include
          -Iplatform/brindle/include)
android=(-isystem /usr/include/android)
status=0

if [ "$step" = headers ] || [ "$step" = all ]; then
    echo "--- every public header, alone, with -fno-exceptions"
    mapfile -t headers < <(git ls-files 'include/*.h' 'platform/*/include/*.h')
    for header in "${headers[@]}"; do
        case "$header" in
            include/*) name=${header#include/} ;;
            *) name=${header#platform/*/include/} ;;
        esac
        printf '#include <%s>\n' "$name" |
            clang++ "${flags[@]}" "${includes[@]}" -x c++ - 2>&1 | sed "s|^<stdin>|$header (consumer)|" ||
            { echo "  $header does not compile in a consumer" >&2; status=1; }
    done
fi

if [ "$step" = sources ] || [ "$step" = all ]; then
    echo "--- the library's and the device stand-ins' sources with -fno-exceptions"
    mapfile -t sources < <(git ls-files 'monitor/*.cpp' 'watchdog/*.cpp' 'config/*.cpp' \
                                        'threadplacement/*.cpp' 'platform/brindle/*.cpp' \
                                        'platform/tarnlog/*.cpp')
    for source in "${sources[@]}"; do
        # A source's own folder, the threads' placement both the library and
        # the service use, the service's folders and its host declarations of
        # libunwindstack.
        folder=$(dirname "$source")
        clang++ "${flags[@]}" -I. "${includes[@]}" -I"$folder" -Ithreadplacement \
            -Iplatform/brindle -Iplatform/brindle/service -Iplatform/brindle/dump \
            -Iplatform/brindle/lines -Iplatform/brindle/dump/host \
            "${android[@]}" "$source" || status=1
    done
    # Bionic has no ucontext functions.
    if grep -nwE 'getcontext|setcontext|makecontext|swapcontext' "${sources[@]}"; then
        echo "  a ucontext call, which Bionic lacks" >&2
        status=1
    fi
fi
exit $status
