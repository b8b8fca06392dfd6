#!/usr/bin/env bash
# Reading large registry hives: a registry-editor export with one 1 MiB binary value (about
# 3.3 MB of text continued over lines) and a key of 160 000 values; each read should take well
# under a second. Usage: bench/run_registry_hive_bench.sh [BUILD_DIR] [extra bench arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
shift || true
bench="$build/bench/bench_registry_hive"
[ -x "$bench" ] || cmake --build "$build" --target bench_registry_hive
"$bench" "$@"
