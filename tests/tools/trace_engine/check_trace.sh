#!/usr/bin/env bash
# Loads a trace file of watchdogcdr in the DevTools performance panel's trace
# engine (npm @paulirish/trace_engine) and checks what a viewer would show.
#   check_trace.sh DIR TRACE PID TID
# DIR holds the engine, installed there with npm on first use. Exits 77 with
# the reason on standard output when the engine cannot be had (no node or npm,
# no registry), 1 with what is wrong, 0 when all is well.
set -uo pipefail
dir=$1 trace=$2 pid=$3 tid=$4
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "node or npm is not installed"
    exit 77
fi
engine=$dir/node_modules/@paulirish/trace_engine
if [ ! -e "$engine/package.json" ]; then
    mkdir -p "$dir"
    if ! log=$(cd "$dir" && timeout 300 npm install --no-audit --no-fund --no-save \
                   --prefix "$dir" @paulirish/trace_engine@0.0.71 2>&1); then
        echo "npm could not install @paulirish/trace_engine: $(echo "$log" | tail -3)"
        exit 77
    fi
fi
NODE_PATH=$dir/node_modules exec node "$here/check_trace.mjs" "$engine" "$trace" "$pid" "$tid"
