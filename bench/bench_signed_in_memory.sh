#!/usr/bin/env bash
# The resident memory of `vantor` signed in with a catalogue of 10 000 lines (100 areas of 100),
# under a private Xvfb with text panes: the reference service (without line gateways) serves the
# catalogue in a network namespace of the bench's own, so its fixed ports cannot meet anyone
# else's; the demo account is typed into the sign-in window as a user types it, and VmRSS is read
# once the main window is up and its first-show steps have run. Root only (the namespace).
# Usage: bench/bench_signed_in_memory.sh [BUILD_DIR] [LINES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
lines=${2:-10000}
vantor="$build/src/app/vantor"
refserver="$build/refserver/vantor-refserver"
[ "$(id -u)" -eq 0 ] || { echo "bench_signed_in_memory: needs root (a network namespace)" >&2; exit 2; }
for tool in Xvfb xdotool unshare ip python3; do
    command -v "$tool" >/dev/null ||
        { echo "bench_signed_in_memory: $tool is not installed" >&2; exit 2; }
done
[ -x "$vantor" ] && [ -x "$refserver" ] || cmake --build "$build" --target vantor vantor-refserver

if [ -z "${BENCH_IN_NAMESPACE:-}" ]; then
    exec env BENCH_IN_NAMESPACE=1 unshare -n "$0" "$build" "$lines"
fi
ip link set lo up

work=$(mktemp -d)
xvfb_pid=
app_pid=
server_pid=
cleanup() {
    for pid in "$app_pid" "$server_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/xvfb_display.sh
. "$root/bench/xvfb_display.sh"
start_private_xvfb || exit 1

python3 - "$lines" >"$work/scenario.json" <<'PY'
import json, sys
count = int(sys.argv[1])
lines = [{"area": f"区域{i // 100}", "areaEn": f"Area {i // 100}", "name": f"line {i}",
          "address": f"10.{(i >> 16) & 255}.{(i >> 8) & 255}.{i & 255}", "mark": "1",
          "answer": "own"} for i in range(count)]
json.dump({"lines": lines}, sys.stdout)
PY
config=${VANTOR_CONFIG:-$root/etc/vantor.conf}
: >"$work/service.txt"
"$refserver" --config "$config" --db "$work/service.db" --seed demo --no-gateway \
    --scenario "$work/scenario.json" >"$work/service.txt" 2>&1 &
server_pid=$!
for _ in $(seq 1200); do
    grep -q ready "$work/service.txt" && break
    sleep 0.05
done
grep -q ready "$work/service.txt" ||
    { echo "bench_signed_in_memory: the service did not start:" >&2; cat "$work/service.txt" >&2; exit 1; }

mkdir -p "$work/home/config" "$work/home/data" "$work/home/registry" "$work/home/runtime"
chmod 700 "$work/home/runtime"
env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
    XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/runtime" \
    VANTOR_REGISTRY_DIR="$work/home/registry" VANTOR_WEBPANE=text VANTOR_CONFIG="$config" \
    "$vantor" >"$work/vantor.txt" 2>&1 &
app_pid=$!

# Waits up to 30 s for a visible window of the program wider than `min_width`; prints its id.
window_wider_than() {
    local min_width=$1
    for _ in $(seq 600); do
        for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
            width=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
            [ "${width:-0}" -gt "$min_width" ] && { echo "$id"; return 0; }
        done
        sleep 0.05
    done
    return 1
}
sign_in=$(window_wider_than 0) || { echo "no sign-in window" >&2; cat "$work/vantor.txt" >&2; exit 1; }
signed_out_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$app_pid/status")
xdotool windowfocus --sync "$sign_in"
xdotool type --delay 5 demo
xdotool key Tab
xdotool type --delay 5 demo1234
xdotool key Return
# The sign-in window is about 350 pixels wide, the main window about 800.
window_wider_than 600 >/dev/null ||
    { echo "no main window after the sign-in" >&2; cat "$work/vantor.txt" >&2; exit 1; }
# The first-show steps run on a one-second tick after the window shows; give them time to end.
sleep 3
signed_in_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$app_pid/status")
echo "resident memory at the sign-in window: $((signed_out_kb / 1024)) MiB"
echo "resident memory after sign-in with a ${lines}-line catalogue: $((signed_in_kb / 1024)) MiB"
