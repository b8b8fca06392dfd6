#!/usr/bin/env bash
# Bulk TCP throughput through the dial-up tunnel in each of its kinds, and through OpenVPN,
# user-space WireGuard and the bare veth pair between the same two network namespaces in the
# same run (root; iproute2, iperf3, openvpn, wireguard-go, wireguard-tools).
#
#   client namespace                         gateway namespace
#   vantor-dial (L2TP or PPTP, TUN) -- veth -- bench_tunnel_gateway (LineGateway, TUN)
#   openvpn p2p --secret            -- veth -- openvpn p2p --secret
#   wireguard-go + wg               -- veth -- wireguard-go + wg
#   (nothing)                       -- veth -- (nothing)
#
# Measured one after the other: L2TP clear, PPTP with 128-bit MPPE stateless and stateful
# (the gateway offers only that mode, the dialer requires encryption), OpenVPN without cipher
# and OpenVPN with AES-128-CBC, wireguard-go (ChaCha20-Poly1305), then the veth pair itself.
# iperf3 runs from the client namespace to a server on the far end's tunnel address for SECONDS
# each time. Printed: one table with each rate in Mbit/s, its ratios to OpenVPN without cipher,
# to wireguard-go and to the bare veth, the bytes moved and the CPU seconds per GB moved of each
# tunnel end (user + system time from /proc/PID/stat over the transfer), then the ratios the
# data path is held to, and the load average.
# The machine's own namespace is never touched; everything goes when the script ends.
# To see where a dialer spends its time, `perf record -g -p PID` (Debian package linux-perf) on
# the vantor-dial process while a transfer runs; the script does not need it.
# Usage: bench/run_tunnel_throughput_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VANTOR_BUILD_DIR:-$root/build}}
seconds=${2:-10}

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, TUN)" >&2; exit 2; }
for tool in ip iperf3 openvpn wireguard-go wg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps" >&2; exit 2; }
done
[ -x "$build/bench/bench_tunnel_gateway" ] && [ -x "$build/tools/vantor-dial" ] ||
  cmake --build "$build" --target bench_tunnel_gateway vantor-dial

. "$root/bench/netns_pair.sh"
netns_pair vbench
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
  read_iperf
}
# Sets $rate and $moved from the last iperf3 client report.
read_iperf() {
  rate=$(awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i == "Mbits/sec") print $(i - 1) }' "$work/iperf.txt")
  moved=$(awk '/receiver/ { for (i = 1; i <= NF; i++) if ($i ~ /Bytes$/) { v = $(i - 1); u = $i } }
               END { m = (u == "GBytes") ? 2^30 : (u == "MBytes") ? 2^20 : (u == "KBytes") ? 2^10 : 1
                     printf "%.0f", v * m }' "$work/iperf.txt")
}
# CPU seconds per GB (10^9 bytes) of the last transfer.
per_gb() { awk -v c="$1" -v b="$moved" 'BEGIN { printf "%.2f", c / (b / 1e9) }'; }

labels=() rates=() rows=()
# One table row, printed at the end: the tunnel's name, what the last measure left behind, and
# a note.
add_row() {
  labels+=("$1")
  rates+=("$rate")
  rows+=("$(printf '%12s %9s %9s  %s' "$moved" "$(per_gb "$cpu_a")" "$(per_gb "$cpu_b")" "$2")")
}

# --- the dial-up tunnel ---------------------------------------------------------------------
head -c 24 /dev/urandom | base64 >"$work/password"
# One dial-up kind: MODE (l2tp or pptp) with the gateway offering OFFER (none, stateless or
# stateful) and the dialer asking ENCRYPTION (none or require); measured and added as LABEL.
measure_dial() {
  local label=$1 mode=$2 offer=$3 encryption=$4
  ip netns exec "$gateway" "$build/bench/bench_tunnel_gateway" 198.18.10.2 10.99.0.1 10.99.0.10 \
    bench "$work/password" "$offer" >"$work/gateway.txt" 2>&1 &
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
  ip netns exec "$client" "$build/tools/vantor-dial" --server 198.18.10.2 --port "$port" \
    --mode "$mode" --encryption "$encryption" --user bench --password-file "$work/password" \
    --auth mschapv2 --no-default-route --up-for 3600 >"$work/dial.txt" 2>&1 &
  local dial_pid=$!
  pids+=("$dial_pid")
  wait_for "$work/dial.txt" '^connected '
  local agreed
  agreed=$(sed -n 's/^connected .*encryption=\([^ ]*\).*/\1/p' "$work/dial.txt")
  measure 10.99.0.1 "$dial_pid" "$gateway_pid"
  add_row "$label" "dialer / LineGateway, encryption=$agreed"
  kill -TERM "$dial_pid" "$gateway_pid"
  wait "$dial_pid" "$gateway_pid" || true
}

# --- OpenVPN, static key --------------------------------------------------------------------
openvpn --genkey secret "$work/static.key" >/dev/null 2>&1
# OpenVPN p2p with CIPHER (none, or a CBC cipher: static-key mode allows no other) and no
# HMAC; measured and added as LABEL.
measure_openvpn() {
  local label=$1 cipher=$2
  # The same socket buffers and TUN queue as our tunnel's, so neither side loses to a setting.
  local common=(--dev tun --secret "$work/static.key" --cipher "$cipher" --auth none --proto udp
                --port 1194 --verb 3 --ping 10 --sndbuf 4194304 --rcvbuf 4194304 --txqueuelen 1000)
  ip netns exec "$gateway" openvpn "${common[@]}" --local 198.18.10.2 \
    --ifconfig 10.98.0.1 10.98.0.2 >"$work/openvpn-gateway.txt" 2>&1 &
  local server=$!
  pids+=("$server")
  ip netns exec "$client" openvpn "${common[@]}" --remote 198.18.10.2 \
    --ifconfig 10.98.0.2 10.98.0.1 >"$work/openvpn-client.txt" 2>&1 &
  local client_pid=$!
  pids+=("$client_pid")
  wait_for "$work/openvpn-client.txt" 'Initialization Sequence Completed'
  wait_for "$work/openvpn-gateway.txt" 'Initialization Sequence Completed'
  measure 10.98.0.1 "$client_pid" "$server"
  add_row "$label" "client / server, cipher $cipher"
  kill -TERM "$client_pid" "$server"
  wait "$client_pid" "$server" || true
}

# --- wireguard-go ------------------------------------------------------------------------
# User-space WireGuard on a TUN in each namespace; its control sockets are named apart because
# both namespaces share /var/run/wireguard.
measure_wireguard() {
  local label=$1
  wg genkey >"$work/wg-client.key"
  wg genkey >"$work/wg-gateway.key"
  local client_pub gateway_pub
  client_pub=$(wg pubkey <"$work/wg-client.key")
  gateway_pub=$(wg pubkey <"$work/wg-gateway.key")
  local wgc=vbwgc$$ wgs=vbwgs$$
  ip netns exec "$gateway" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$wgs" \
    >"$work/wg-gateway.txt" 2>&1 &
  local server=$!
  pids+=("$server")
  ip netns exec "$client" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$wgc" \
    >"$work/wg-client.txt" 2>&1 &
  local client_pid=$!
  pids+=("$client_pid")
  for _ in $(seq 100); do
    [ -S "/var/run/wireguard/$wgs.sock" ] && [ -S "/var/run/wireguard/$wgc.sock" ] && break
    sleep 0.1
  done
  ip netns exec "$gateway" wg set "$wgs" private-key "$work/wg-gateway.key" listen-port 51820 \
    peer "$client_pub" allowed-ips 10.97.0.2/32
  ip netns exec "$client" wg set "$wgc" private-key "$work/wg-client.key" \
    peer "$gateway_pub" allowed-ips 10.97.0.1/32 endpoint 198.18.10.2:51820
  ip -n "$gateway" addr add 10.97.0.1 peer 10.97.0.2 dev "$wgs"
  ip -n "$client" addr add 10.97.0.2 peer 10.97.0.1 dev "$wgc"
  ip -n "$gateway" link set "$wgs" up
  ip -n "$client" link set "$wgc" up
  measure 10.97.0.1 "$client_pid" "$server"
  add_row "$label" "client / server, ChaCha20-Poly1305"
  kill -TERM "$client_pid" "$server"
  wait "$client_pid" "$server" || true
}

# --- the veth pair alone ------------------------------------------------------------------
# The ceiling: the kernel's own path between the namespaces, with no tunnel end to charge CPU to.
measure_veth() {
  local label=$1
  ip netns exec "$gateway" iperf3 -s -1 -B 198.18.10.2 >"$work/iperf-server.txt" 2>&1 &
  local server=$!
  sleep 0.5
  ip netns exec "$client" iperf3 -c 198.18.10.2 -t "$seconds" -f m >"$work/iperf.txt"
  wait "$server" || true
  read_iperf
  labels+=("$label")
  rates+=("$rate")
  rows+=("$(printf '%12s %9s %9s  %s' "$moved" - - "no tunnel")")
}

openvpn_version=$(openvpn --version | awk 'NR == 1 { print $2 }')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
measure_dial "L2TP/PPP clear" l2tp none none
measure_dial "PPTP, MPPE-128 stateless" pptp stateless require
measure_dial "PPTP, MPPE-128 stateful" pptp stateful require
measure_openvpn "OpenVPN $openvpn_version, no cipher/auth" none
reference=$rate
measure_openvpn "OpenVPN $openvpn_version, AES-128-CBC" AES-128-CBC
measure_wireguard "wireguard-go $(dpkg-query -W -f '${Version}' wireguard-go 2>/dev/null | cut -d- -f1)"
measure_veth "veth pair, no tunnel"

# Rate of the row whose label starts with the text.
rate_of() {
  local i
  for i in "${!labels[@]}"; do [[ ${labels[$i]} == "$1"* ]] && { echo "${rates[$i]}"; return; }; done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
wireguard=$(rate_of "wireguard-go")
veth=$(rate_of "veth pair")

echo "bulk TCP, iperf3 ${seconds} s each, between two network namespaces over a veth pair"
printf '%-34s %9s %6s %6s %6s %12s %9s %9s\n' "tunnel" "Mbit/s" "/ovpn" "/wg-go" "/veth" \
  "bytes moved" "CPU s/GB" "CPU s/GB  (client end, server end)"
for i in "${!labels[@]}"; do
  printf '%-34s %9s %6s %6s %6s %s\n' "${labels[$i]}" "${rates[$i]}" \
    "$(ratio "${rates[$i]}" "$reference")" "$(ratio "${rates[$i]}" "$wireguard")" \
    "$(ratio "${rates[$i]}" "$veth")" "${rows[$i]}"
done
echo "ratios: to OpenVPN without cipher, to wireguard-go, to the bare veth pair"
l2tp=$(rate_of "L2TP/PPP clear")
aes=$(rate_of "OpenVPN $openvpn_version, AES")
echo "held to:"
printf '  %-48s %6s  (target >= 4)\n' "L2TP clear / OpenVPN without cipher" "$(ratio "$l2tp" "$reference")"
printf '  %-48s %6s  (target >= 4)\n' "L2TP clear / wireguard-go" "$(ratio "$l2tp" "$wireguard")"
printf '  %-48s %6s  (target >= 0.15)\n' "L2TP clear / veth" "$(ratio "$l2tp" "$veth")"
printf '  %-48s %6s  (target >= 3)\n' "PPTP MPPE-128 stateful / OpenVPN AES-128-CBC" \
  "$(ratio "$(rate_of "PPTP, MPPE-128 stateful")" "$aes")"
printf '  %-48s %6s  (target >= 2)\n' "PPTP MPPE-128 stateless / OpenVPN AES-128-CBC" \
  "$(ratio "$(rate_of "PPTP, MPPE-128 stateless")" "$aes")"
echo "Load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
