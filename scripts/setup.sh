#!/usr/bin/env bash
# Installs what building and testing watchdogcdr needs on Debian (run as root).
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang libclang-rt-dev
    android-liblog-dev android-libutils-dev android-libbacktrace-dev
    libtinyxml2-dev libgtest-dev libgmock-dev libbenchmark-dev python3 libdw-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
