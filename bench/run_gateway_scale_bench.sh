#!/usr/bin/env bash
# The line gateway at a thousand callers (root): bench_gateway_scale in a network namespace of
# its own brings up CALLERS L2TP callers from as many addresses, pings the gateway through each
# link, lets them idle IDLE_SECONDS with keepalives every KEEPALIVE_SECONDS, and prints the time
# to connect them all, the gateway's memory per call, its CPU while idle and the time one of its
# timer wake-ups takes. At most DIALLING callers dial at once (128: below the gateway's cap of
# 256 half-open tunnels); with all of them at once, a burst beyond that cap shows the gateway
# making room by dropping the oldest tunnels whose callers have not answered yet, as it does
# under a forged SCCRQ flood. The machine's own namespace is never touched.
# Usage: bench/run_gateway_scale_bench.sh [BUILD_DIR] [CALLERS] [IDLE_SECONDS] [KEEPALIVE_SECONDS]
#        [DIALLING]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
callers=${2:-1000}
idle=${3:-30}
keepalive=${4:-2}
dialling=${5:-128}

[ "$(id -u)" -eq 0 ] || { echo "needs root (a network namespace of its own)" >&2; exit 2; }
command -v ip >/dev/null || { echo "ip is missing: scripts/install-deps" >&2; exit 2; }
[ -x "$build/bench/bench_gateway_scale" ] || cmake --build "$build" --target bench_gateway_scale

exec "$build/bench/bench_gateway_scale" "$callers" "$idle" "$keepalive" "$dialling"
