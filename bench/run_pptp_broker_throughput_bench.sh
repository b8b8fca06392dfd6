#!/usr/bin/env bash
# Bulk TCP throughput of PPTP (MPPE-128 stateless) when the dialer gets its TUN and its GRE
# socket from the network broker, as a user's dial does, rather than holding the capabilities
# itself: what the broker's limits on the GRE socket (its mark and the firewall table's rules
# for it on the way out, its socket filter on the way in) cost the data path.
#
#   client namespace                                   gateway namespace
#   vantor-netd + vantor-dial (PPTP, TUN) -- veth -- bench_tunnel_gateway (LineGateway, TUN)
#
# iperf3 runs REPEATS times for SECONDS each over one dial; printed: each rate and their
# minimum, median and maximum in Mbit/s, and how many GRE sockets the table held to their call. NETD (default: the build's vantor-netd) picks the
# broker, to compare two builds of it on the same machine. The machine's own namespace is never
# touched; everything goes when the script ends.
# Usage: bench/run_pptp_broker_throughput_bench.sh [BUILD_DIR] [SECONDS] [REPEATS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
seconds=${2:-5}
repeats=${3:-5}
netd=${NETD:-$build/src/netd/vantor-netd}

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, TUN)" >&2; exit 2; }
command -v iperf3 >/dev/null || { echo "iperf3 is missing: scripts/install-deps" >&2; exit 2; }
[ -x "$build/bench/bench_tunnel_gateway" ] && [ -x "$build/tools/vantor-dial" ] && [ -x "$netd" ] ||
  cmake --build "$build" --target bench_tunnel_gateway vantor-dial vantor-netd

. "$root/bench/netns_pair.sh"
netns_pair vpbench
ip -n "$client" link add vb0 type veth peer name vb1 netns "$gateway"
ip -n "$client" addr add 198.18.10.1/24 dev vb0
ip -n "$gateway" addr add 198.18.10.2/24 dev vb1
for ns in "$client" "$gateway"; do ip -n "$ns" link set lo up; done
ip -n "$client" link set vb0 up
ip -n "$gateway" link set vb1 up

head -c 24 /dev/urandom | base64 >"$work/password"
ip netns exec "$gateway" "$build/bench/bench_tunnel_gateway" 198.18.10.2 10.99.0.1 10.99.0.10 \
  bench "$work/password" stateless >"$work/gateway.txt" 2>&1 &
pids+=($!)
wait_for "$work/gateway.txt" '^ready port='
port=$(sed -n 's/^ready port=[0-9]* pptp=//p' "$work/gateway.txt")
[ "$port" != 0 ] || { echo "the gateway could not start PPTP:" >&2; cat "$work/gateway.txt" >&2; exit 1; }

# The broker as its unit starts it, with its files in the work folder.
ip netns exec "$client" "$netd" --socket "$work/netd.sock" --group root \
  --journal "$work/journal" --resolv-conf "$work/resolv.conf" >"$work/netd.txt" 2>&1 &
pids+=($!)
wait_for "$work/netd.txt" 'serving'
VANTOR_NETD_SOCKET=$work/netd.sock ip netns exec "$client" "$build/tools/vantor-dial" \
  --server 198.18.10.2 --port "$port" --mode pptp --encryption require --user bench \
  --password-file "$work/password" --auth mschapv2 --no-default-route --up-for 3600 \
  >"$work/dial.txt" 2>&1 &
pids+=($!)
wait_for "$work/dial.txt" '^connected '

rates=()
for _ in $(seq "$repeats"); do
  ip netns exec "$gateway" iperf3 -s -1 -B 10.99.0.1 >"$work/iperf-server.txt" 2>&1 &
  server=$!
  sleep 0.5
  ip netns exec "$client" iperf3 -c 10.99.0.1 -t "$seconds" -f m >"$work/iperf.txt"
  wait "$server" || true
  rates+=("$(awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Mbits/sec") print $(i - 1) }' \
    "$work/iperf.txt")")
done
echo "broker: $netd"
# Whether the broker held the GRE socket to its call (older brokers did not).
echo "GRE socket limits in the table: $(ip netns exec "$client" nft list chain inet vantor_guard \
  gre_sockets 2>/dev/null | grep -c 'fib saddr type local' || true)"
echo "rates (Mbit/s): ${rates[*]}"
printf '%s\n' "${rates[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "PPTP through the broker: min %.0f median %.0f max %.0f Mbit/s over %d runs\n",
         v[1], (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR], NR }'
