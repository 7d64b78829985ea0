#!/usr/bin/env bash
# Builds the library against LLVM's libc++ (a device's C++ library) and runs
# the tests that need neither the tool nor the service's C++ types on it: see
# WATCHDOGCDR_LIBCXX in CMakeLists.txt for what is left out and why.
#
# Debian's libc++-dev pulls in LLVM's libunwind-14-dev, which conflicts with
# and replaces libunwind-dev; GStreamer's development files need the real
# libunwind-dev (gstreamer-1.0.pc requires libunwind.pc), so with libc++-dev
# installed `pkg-config gstreamer-1.0` fails. This run therefore installs the
# libc++ packages it lacks, runs, and removes exactly those again, putting
# libunwind-dev back if it displaced it: nothing after it sees libc++-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
wanted=(libc++-dev libc++abi-dev)
added=()
for p in "${wanted[@]}" libc++-14-dev libc++abi-14-dev libunwind-14-dev; do
    installed "$p" || added+=("$p")
done
had_libunwind_dev=false
! installed libunwind-dev || had_libunwind_dev=true

restore() {
    if [ ${#added[@]} -gt 0 ]; then
        apt-get -o DPkg::Lock::Timeout=900 remove -y -qq "${added[@]}" >/dev/null
    fi
    if $had_libunwind_dev && ! installed libunwind-dev; then
        apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends libunwind-dev >/dev/null
    fi
}
trap restore EXIT
if [ ${#added[@]} -gt 0 ]; then
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
fi

bash scripts/build.sh libcxx
cd build/libcxx && ctest --output-on-failure -j "$(nproc)"
