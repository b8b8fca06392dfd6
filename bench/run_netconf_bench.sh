#!/usr/bin/env bash
# Reading the IPv4 tables with 10 000 routes and 1 000 neighbours in a network namespace of the
# benchmark's own (root, iproute2): the netlink layer against `ip -4 route` / `ip neigh` /
# `ip -4 addr`, as a ratio. The machine's own tables are never touched.
# Usage: bench/run_netconf_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
rounds=${2:-20}
[ -x "$build/bench/bench_netconf" ] || cmake --build "$build" --target bench_netconf
"$build/bench/bench_netconf" --routes 10000 --neighbours 1000 --rounds "$rounds"
