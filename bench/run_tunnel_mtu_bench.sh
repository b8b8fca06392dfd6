#!/usr/bin/env bash
# Bulk TCP through the dial-up tunnel on a path whose MTU is 1500, with the gateway asking MRU
# 1500: how fast it goes and how many IP fragments the carrier's datagrams needed on the wire
# (root; iproute2, iperf3).
#
#   client namespace                                  gateway namespace
#   vantor-dial (L2TP or PPTP, TUN) -- veth mtu 1500 -- bench_tunnel_gateway (LineGateway, TUN)
#
# iperf3 runs SECONDS from the client namespace to the gateway's tunnel address, then as long
# the other way (-R).
# Printed per row: the TUN MTU, each direction's rate in Mbit/s, and the fragments made
# (FragCreates) and reassembled (ReasmReqds) in both namespaces over the two transfers.
# The machine's own namespace is never touched; everything goes when the script ends.
# Usage: bench/run_tunnel_mtu_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
seconds=${2:-5}

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, TUN)" >&2; exit 2; }
for tool in ip iperf3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps" >&2; exit 2; }
done
[ -x "$build/bench/bench_tunnel_gateway" ] && [ -x "$build/tools/vantor-dial" ] ||
  cmake --build "$build" --target bench_tunnel_gateway vantor-dial

. "$root/bench/netns_pair.sh"
netns_pair vmtu
ip -n "$client" link add vm0 type veth peer name vm1 netns "$gateway"
ip -n "$client" link set vm0 mtu 1500
ip -n "$gateway" link set vm1 mtu 1500
ip -n "$client" addr add 198.18.11.1/24 dev vm0
ip -n "$gateway" addr add 198.18.11.2/24 dev vm1
for ns in "$client" "$gateway"; do
  ip -n "$ns" link set lo up
done
ip -n "$client" link set vm0 up
ip -n "$gateway" link set vm1 up

# Waits up to 20 s for a line matching the pattern in a file.
# FragCreates + ReasmReqds of a namespace's IPv4 counters, as "made reassembled".
fragments() {
  ip netns exec "$1" awk '/^Ip: / { if (!n) { for (i = 2; i <= NF; i++) k[i] = $i; n = 1 }
      else { for (i = 2; i <= NF; i++) v[k[i]] = $i } }
    END { print v["FragCreates"], v["ReasmReqds"] }' /proc/net/snmp
}
# Mbit/s at the receiver of one iperf3 run in the client namespace with EXTRA arguments.
rate() {
  ip netns exec "$gateway" iperf3 -s -1 -B 10.99.0.1 >"$work/iperf-server.txt" 2>&1 &
  local server=$!
  sleep 0.5
  ip netns exec "$client" iperf3 -c 10.99.0.1 -t "$seconds" -f m "$@" >"$work/iperf.txt"
  wait "$server" || true
  awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Mbits/sec") print $(i - 1) }' \
    "$work/iperf.txt"
}

head -c 24 /dev/urandom | base64 >"$work/password"
rows=()
# One dial-up kind: MODE with the gateway offering OFFER and the dialer asking ENCRYPTION.
measure_dial() {
  local label=$1 mode=$2 offer=$3 encryption=$4
  ip netns exec "$gateway" "$build/bench/bench_tunnel_gateway" 198.18.11.2 10.99.0.1 10.99.0.10 \
    bench "$work/password" "$offer" 1500 >"$work/gateway.txt" 2>&1 &
  local gateway_pid=$!
  pids+=("$gateway_pid")
  wait_for "$work/gateway.txt" '^ready port='
  local port
  if [ "$mode" = pptp ]; then
    port=$(sed -n 's/^ready port=[0-9]* pptp=//p' "$work/gateway.txt")
    [ "$port" != 0 ] || { echo "the gateway could not start PPTP:" >&2; cat "$work/gateway.txt" >&2; return 1; }
  else
    port=$(sed -n 's/^ready port=\([0-9]*\).*/\1/p' "$work/gateway.txt")
  fi
  ip netns exec "$client" "$build/tools/vantor-dial" --server 198.18.11.2 --port "$port" \
    --mode "$mode" --encryption "$encryption" --user bench --password-file "$work/password" \
    --auth mschapv2 --no-default-route --up-for 3600 >"$work/dial.txt" 2>&1 &
  local dial_pid=$!
  pids+=("$dial_pid")
  wait_for "$work/dial.txt" '^connected '
  local tun
  tun=$(ip -n "$client" -o link show | awk -F': ' '$2 ~ /^vantor/ { print $2; exit }')
  local mtu
  mtu=$(ip -n "$client" -o link show "$tun" | sed -n 's/.* mtu \([0-9]*\).*/\1/p')
  local c0 g0 up down c1 g1
  c0=$(fragments "$client"); g0=$(fragments "$gateway")
  up=$(rate)
  down=$(rate -R)
  c1=$(fragments "$client"); g1=$(fragments "$gateway")
  rows+=("$(printf '%-40s %5s %9s %9s %21s %21s' "$label" "$mtu" "$up" "$down" \
    "$(awk -v a="$c0" -v b="$c1" 'BEGIN { split(a, x, " "); split(b, y, " ");
        printf "%d / %d", y[1] - x[1], y[2] - x[2] }')" \
    "$(awk -v a="$g0" -v b="$g1" 'BEGIN { split(a, x, " "); split(b, y, " ");
        printf "%d / %d", y[1] - x[1], y[2] - x[2] }')")")
  kill -TERM "$dial_pid" "$gateway_pid"
  wait "$dial_pid" "$gateway_pid" || true
}

measure_dial "L2TP/PPP clear" l2tp none none
measure_dial "PPTP, MPPE-128 stateless" pptp stateless require

echo "bulk TCP, iperf3 ${seconds} s each way, path MTU 1500 (veth), gateway MRU 1500"
printf '%-40s %5s %9s %9s %21s %21s\n' "tunnel" "MTU" "up Mb/s" "down Mb/s" \
  "client frag/reasm" "gateway frag/reasm"
printf '%s\n' "${rows[@]}"
