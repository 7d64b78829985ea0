#!/usr/bin/env bash
# Configures and builds one flavour of the tree into build/<flavour>.
#   scripts/build.sh normal | asan | tsan   [extra cmake arguments]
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
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" "${args[@]}" "$@" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)"
