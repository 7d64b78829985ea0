#!/usr/bin/env bash
# Builds the library against LLVM's libc++ (a device's C++ library) and runs
# the tests that need neither the tool nor the service's C++ types on it: see
# WATCHDOGCDR_LIBCXX in CMakeLists.txt for what is left out and why.
#
# Debian's libc++ packages are unpacked into the build's folder (scripts/build.sh
# libcxx), not installed: libc++-dev pulls in LLVM's libunwind-14-dev, which
# conflicts with and replaces libunwind-dev, and GStreamer's development files
# need the real libunwind-dev (gstreamer-1.0.pc requires libunwind.pc; with
# libc++-dev installed `pkg-config gstreamer-1.0` fails, and removing
# libunwind-14-dev again takes libgstreamer1.0-dev with it). Unpacked, the two
# never meet and the machine's packages stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh libcxx
cd build/libcxx && ctest --output-on-failure -j "$(nproc)"
