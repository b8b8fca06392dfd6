#!/usr/bin/env bash
# Start-up of `vantor` to a visible sign-in window (target: median under 300 ms), under a private
# Xvfb with text panes, a fresh registry and data folder each run, and no session bus (as on a
# machine without a desktop session). Each run is timed from the fork to the window being mapped
# (a visible window of the process, looked for every 5 ms); the program is then ended.
# Prints every run and the median. (bench_signed_in_memory.sh measures the memory after a sign-in.)
# STARTUP_ENV="NAME=VALUE ..." adds variables to the program's environment, to compare set-ups.
# Usage: bench/bench_startup.sh [BUILD_DIR] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
runs=${2:-15}
vantor="$build/src/app/vantor"
[ -x "$vantor" ] || cmake --build "$build" --target vantor
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "bench_startup: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/xvfb_display.sh
. "$root/bench/xvfb_display.sh"
start_private_xvfb || exit 1

now_ms() { date +%s%3N; }

times=()
for ((run = 1; run <= runs; run++)); do
    home="$work/run$run"
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/registry" "$home/runtime"
    chmod 700 "$home/runtime"
    start=$(now_ms)
    env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM ${STARTUP_ENV:-} \
        HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
        VANTOR_REGISTRY_DIR="$home/registry" VANTOR_WEBPANE=text \
        VANTOR_CONFIG="${VANTOR_CONFIG:-$root/etc/vantor.conf}" \
        "$vantor" >"$home/out" 2>&1 &
    app_pid=$!
    # Polled every 5 ms: `xdotool search --sync` itself sleeps half a second between looks.
    deadline=$(($(now_ms) + 20000))
    until xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1; do
        if [ "$(now_ms)" -gt "$deadline" ] || ! kill -0 "$app_pid" 2>/dev/null; then
            echo "bench_startup: run $run: no sign-in window" >&2
            cat "$home/out" >&2
            exit 1
        fi
        sleep 0.005
    done
    end=$(now_ms)
    ms=$((end - start))
    times+=("$ms")
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    echo "run $run: ${ms} ms to a visible sign-in window"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "start-up to a visible sign-in window: median ${median} ms over ${runs} runs (target < 300 ms)"
