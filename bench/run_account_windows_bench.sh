#!/usr/bin/env bash
# The longest stall of the user-interface thread while the account windows post to a reference
# service that answers after 1.5 s (target: no stall over 50 ms).
# Usage: bench/run_account_windows_bench.sh [BUILD_DIR] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
shift || true
bench="$build/bench/bench_account_windows"
[ -x "$bench" ] || cmake --build "$build" --target bench_account_windows
VANTOR_CONFIG=${VANTOR_CONFIG:-$root/etc/vantor.conf} "$bench" "$@"
