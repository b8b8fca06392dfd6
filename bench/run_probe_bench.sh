#!/usr/bin/env bash
# The batch test against delayed hosts in network namespaces (root, iproute2, fping):
# accuracy against fping and the time of a full pass over 50 hosts, then the longest stall of a
# 10 ms heartbeat on the user-interface thread during a batch test over 1 000 lines.
# Usage: bench/run_probe_bench.sh [BUILD_DIR] [STALL_SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
seconds=${2:-60}
[ -x "$build/bench/bench_probe" ] || cmake --build "$build" --target bench_probe
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$build/bench/bench_probe" accuracy --hosts 50 --passes 3
"$build/bench/bench_probe" stall --lines 1000 --seconds "$seconds"
