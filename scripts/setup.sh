#!/usr/bin/env bash
# Installs what building and testing watchdogcdr needs on Debian (run as root),
# the 32-bit (i386) libraries of the i386 flavour among them.
# GStreamer's development files build the tracer plug-in (64 bits only: the
# i386 flavour goes without it). gstreamer-1.0.pc requires libunwind.pc,
# which only the real libunwind-dev ships: LLVM's libunwind-14-dev, which
# libc++-14-dev pulls in, replaces it, and pkg-config then finds no
# GStreamer. So the libc++ run (scripts/test_libcxx.sh) unpacks Debian's
# libc++ packages into its build folder instead of installing them.
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang libclang-rt-dev
    android-liblog-dev android-libutils-dev android-libbacktrace-dev
    libtinyxml2-dev libgtest-dev libgmock-dev libbenchmark-dev python3 libdw-dev libarchive-dev
    blueprint-tools trace-cmd clang-format
    dpkg-dev lintian googletest
    libgstreamer1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
    gcc-multilib g++-multilib
    android-liblog-dev:i386 android-libutils-dev:i386 android-libbacktrace-dev:i386
    libtinyxml2-dev:i386 libgtest-dev:i386 libdw-dev:i386 libarchive-dev:i386
)
update=false
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    update=true
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || $update; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
