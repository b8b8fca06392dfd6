#!/usr/bin/env bash
# Bulk TCP throughput through the dial-up tunnel, and through OpenVPN between the same two
# network namespaces in the same run (root; iproute2, iperf3, openvpn).
#
#   client namespace                         gateway namespace
#   vantor-dial (L2TP/PPP, TUN)  -- veth --  bench_tunnel_gateway (LineGateway, TUN)
#   openvpn p2p --secret         -- veth --  openvpn p2p --secret
#
# iperf3 runs from the client namespace to a server on the far end's tunnel address for
# SECONDS each time. Printed: both rates in Mbit/s, their ratio, and the CPU seconds per GB
# moved of each tunnel end (user + system time from /proc/PID/stat over the transfer).
# The machine's own namespace is never touched; everything goes when the script ends.
# Usage: bench/run_tunnel_throughput_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
seconds=${2:-10}

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, TUN)" >&2; exit 2; }
for tool in ip iperf3 openvpn; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps" >&2; exit 2; }
done
[ -x "$build/bench/bench_tunnel_gateway" ] && [ -x "$build/tools/vantor-dial" ] ||
  cmake --build "$build" --target bench_tunnel_gateway vantor-dial

client=vbench-client-$$
gateway=vbench-gateway-$$
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$gateway" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$client"
ip netns add "$gateway"
ip -n "$client" link add vb0 type veth peer name vb1 netns "$gateway"
ip -n "$client" addr add 198.18.10.1/24 dev vb0
ip -n "$gateway" addr add 198.18.10.2/24 dev vb1
for ns in "$client" "$gateway"; do
  ip -n "$ns" link set lo up
done
ip -n "$client" link set vb0 up
ip -n "$gateway" link set vb1 up

ticks=$(getconf CLK_TCK)
# User plus system time of a process so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Waits up to 20 s for a line matching the pattern in a file.
wait_for() {
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1:" >&2; cat "$1" >&2; return 1
}

# One iperf3 run to ADDRESS while the two tunnel ends PID_A and PID_B carry it: sets $rate
# (Mbit/s at the receiver), $moved (bytes received) and $cpu_a, $cpu_b (CPU seconds used by
# each end meanwhile).
measure() {
  local address=$1 a=$2 b=$3
  ip netns exec "$gateway" iperf3 -s -1 -B "$address" >"$work/iperf-server.txt" 2>&1 &
  local server=$!
  sleep 0.5
  local a0 b0
  a0=$(cpu_ticks "$a"); b0=$(cpu_ticks "$b")
  ip netns exec "$client" iperf3 -c "$address" -t "$seconds" -f m >"$work/iperf.txt"
  cpu_a=$(awk -v t=$(($(cpu_ticks "$a") - a0)) -v hz="$ticks" 'BEGIN { printf "%.2f", t / hz }')
  cpu_b=$(awk -v t=$(($(cpu_ticks "$b") - b0)) -v hz="$ticks" 'BEGIN { printf "%.2f", t / hz }')
  wait "$server" || true
  rate=$(awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Mbits/sec") print $(i - 1) }' "$work/iperf.txt")
  moved=$(awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i ~ /Bytes$/) { v = $(i - 1); u = $i } }
               END { m = (u == "GBytes") ? 2^30 : (u == "MBytes") ? 2^20 : (u == "KBytes") ? 2^10 : 1
                     printf "%.0f", v * m }' "$work/iperf.txt")
}
# CPU seconds per GB (10^9 bytes) of the last transfer.
per_gb() { awk -v c="$1" -v b="$moved" 'BEGIN { printf "%.2f", c / (b / 1e9) }'; }

# --- the dial-up tunnel ---------------------------------------------------------------------
head -c 24 /dev/urandom | base64 >"$work/password"
ip netns exec "$gateway" "$build/bench/bench_tunnel_gateway" 198.18.10.2 10.99.0.1 10.99.0.10 \
  bench "$work/password" >"$work/gateway.txt" 2>&1 &
gateway_pid=$!
pids+=("$gateway_pid")
wait_for "$work/gateway.txt" '^ready port='
port=$(sed -n 's/^ready port=//p' "$work/gateway.txt")
ip netns exec "$client" "$build/tools/vantor-dial" --server 198.18.10.2 --port "$port" \
  --mode l2tp --user bench --password-file "$work/password" --auth mschapv2 \
  --no-default-route --up-for 3600 >"$work/dial.txt" 2>&1 &
dial_pid=$!
pids+=("$dial_pid")
wait_for "$work/dial.txt" '^connected '
measure 10.99.0.1 "$dial_pid" "$gateway_pid"
ours_rate=$rate
ours_dial=$(per_gb "$cpu_a") ours_gateway=$(per_gb "$cpu_b")
ours_line="moved $moved bytes; CPU s: dialer $cpu_a, gateway $cpu_b"
kill -TERM "$dial_pid" "$gateway_pid"
wait "$dial_pid" "$gateway_pid" || true

# --- OpenVPN, static key, the least protection it allows --------------------------------------
openvpn --genkey secret "$work/static.key" >/dev/null 2>&1
# The same socket buffers and TUN queue as our tunnel's, so neither side loses to a setting.
common=(--dev tun --secret "$work/static.key" --cipher none --auth none --proto udp
        --port 1194 --verb 3 --ping 10 --sndbuf 4194304 --rcvbuf 4194304 --txqueuelen 1000)
ip netns exec "$gateway" openvpn "${common[@]}" --local 198.18.10.2 \
  --ifconfig 10.98.0.1 10.98.0.2 >"$work/openvpn-gateway.txt" 2>&1 &
ovpn_gateway=$!
pids+=("$ovpn_gateway")
ip netns exec "$client" openvpn "${common[@]}" --remote 198.18.10.2 \
  --ifconfig 10.98.0.2 10.98.0.1 >"$work/openvpn-client.txt" 2>&1 &
ovpn_client=$!
pids+=("$ovpn_client")
wait_for "$work/openvpn-client.txt" 'Initialization Sequence Completed'
wait_for "$work/openvpn-gateway.txt" 'Initialization Sequence Completed'
measure 10.98.0.1 "$ovpn_client" "$ovpn_gateway"
openvpn_rate=$rate
openvpn_client=$(per_gb "$cpu_a") openvpn_gateway=$(per_gb "$cpu_b")
openvpn_line="moved $moved bytes; CPU s: client $cpu_a, server $cpu_b"
cipher=$(grep -ho 'cipher.*none\|[Cc]ipher.*initialized.*' "$work/openvpn-client.txt" | head -n 1 || true)

echo "bulk TCP, iperf3 ${seconds} s, between two network namespaces over a veth pair"
printf '  %-52s %8s Mbit/s  (%s)\n' "L2TP/PPP tunnel (vantor-dial -> LineGateway TUN):" \
  "$ours_rate" "$ours_line"
printf '  %-52s %8s Mbit/s  (%s)\n' \
  "OpenVPN $(openvpn --version | awk 'NR == 1 { print $2 }') p2p static key, no cipher/auth:" \
  "$openvpn_rate" "$openvpn_line"
awk -v a="$ours_rate" -v b="$openvpn_rate" 'BEGIN { printf "  ratio (ours / OpenVPN): %.2f\n", a / b }'
echo "CPU seconds per GB moved"
echo "  vantor-dial $ours_dial, LineGateway $ours_gateway"
echo "  openvpn client $openvpn_client, openvpn server $openvpn_gateway"
[ -z "$cipher" ] || echo "  (openvpn: $cipher)"
