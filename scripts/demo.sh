#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh normal
if [ -x build/normal/tools/watchdogcdr ]; then
    exec build/normal/tools/watchdogcdr demo "$@"
fi
exec build/normal/watchdogcdr_example
