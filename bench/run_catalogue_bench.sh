#!/usr/bin/env bash
# Catalogue parse plus tree fill for 1 000, 10 000 and 100 000 lines, against Python's
# configparser parsing the same text. Usage: bench/run_catalogue_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
bench="$build/bench/bench_catalogue"
[ -x "$bench" ] || cmake --build "$build" --target bench_catalogue
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANTOR_CONFIG=${VANTOR_CONFIG:-$root/etc/vantor.conf}

# py/parse: configparser's time over our parse alone; py/total: over our parse plus tree fill.
printf '%-8s %10s %10s %10s %12s %12s %10s %8s %8s\n' lines parse_ms fill_ms total_ms rss_peak_kb \
  rss_added_kb py_ms py/parse py/total
for lines in 1000 10000 100000; do
  out=$("$bench" "$lines" --write "$work/catalogue.ini" --repeat 5)
  get() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$out"; }
  py=$(python3 - "$work/catalogue.ini" <<'PY'
import configparser, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
best = None
for _ in range(5):
    start = time.perf_counter()
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read_string(text)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"{best * 1000:.2f}")
PY
)
  total=$(get total_ms)
  after=$(get peak_rss_after_kb)
  before=$(get peak_rss_before_kb)
  parse=$(get parse_ms)
  ratio_parse=$(python3 -c "print(f'{$py / $parse:.1f}')")
  ratio_total=$(python3 -c "print(f'{$py / $total:.1f}')")
  printf '%-8s %10s %10s %10s %12s %12s %10s %8s %8s\n' "$lines" "$parse" "$(get fill_ms)" \
    "$total" "$after" "$((after - before))" "$py" "$ratio_parse" "$ratio_total"
done
