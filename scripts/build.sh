#!/usr/bin/env bash
# Configures and builds one flavour of the tree into build/<flavour>.
#   scripts/build.sh normal | asan | tsan | i386 | libcxx   [extra cmake arguments]
# WATCHDOGCDR_JOBS sets the number of parallel build jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-normal}
shift || true
args=(-DWATCHDOGCDR_WERROR=ON)
case "$flavour" in
    normal) ;;
    asan) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                 -DWATCHDOGCDR_SANITIZE=address,undefined -DWATCHDOGCDR_BUILD_FUZZERS=ON) ;;
    tsan) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                 -DWATCHDOGCDR_SANITIZE=thread) ;;
    libcxx)
        # Debian's libc++ packages for clang's version, unpacked into the
        # build's own folder rather than installed (scripts/test_libcxx.sh says why).
        llvm=$(clang++ -dumpversion | cut -d. -f1)
        root=$PWD/build/libcxx/llvm-root
        if [ ! -e "$root/usr/lib/llvm-$llvm/include/c++/v1/vector" ]; then
            rm -rf "$root" && mkdir -p "$root/deb"
            (cd "$root/deb" && apt-get download -qq "libc++-$llvm-dev" "libc++abi-$llvm-dev" \
                "libc++1-$llvm" "libc++abi1-$llvm" "libunwind-$llvm" "libunwind-$llvm-dev")
            for deb in "$root"/deb/*.deb; do dpkg-deb -x "$deb" "$root"; done
        fi
        # The GStreamer tracer is left out: this run builds no tool and runs
        # none of the tracer's tests.
        args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWATCHDOGCDR_LIBCXX=ON
               -DWATCHDOGCDR_LIBCXX_ROOT="$root/usr/lib/llvm-$llvm"
               -DWATCHDOGCDR_BUILD_GST_TRACER=OFF) ;;
    i386)
        # The build keeps its own 32-bit 7z.so for Debian's 32-bit libbacktrace
        # (see cmake/i386-linux-gnu.cmake). Benchmarks are built in 64 bits only.
        p7zip=$PWD/build/i386/p7zip
        if [ ! -e "$p7zip/usr/lib/p7zip/7z.so" ]; then
            rm -rf "$p7zip" && mkdir -p "$p7zip/deb"
            (cd "$p7zip/deb" && apt-get download -qq p7zip-full:i386)
            dpkg-deb -x "$p7zip"/deb/p7zip-full_*_i386.deb "$p7zip"
        fi
        args+=(--toolchain "$PWD/cmake/i386-linux-gnu.cmake"
               -DWATCHDOGCDR_I386_7Z_DIR="$p7zip/usr/lib/p7zip"
               -DWATCHDOGCDR_BUILD_BENCHMARKS=OFF) ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" "${args[@]}" "$@" >/dev/null
cmake --build "build/$flavour" -j "${WATCHDOGCDR_JOBS:-$(nproc)}"
