# Sourced by the tunnel benches: two network namespaces of this run (a client's and a gateway's,
# named PREFIX-client-PID and PREFIX-gateway-PID), a scratch folder, and the background
# processes started into `pids`; all of it goes when the script ends, however it ends.
#   netns_pair PREFIX   sets client, gateway and work, and the clean-up
#   wait_for FILE TEXT  waits up to 20 s for TEXT in FILE, else prints the file and fails
netns_pair() {
  client=$1-client-$$
  gateway=$1-gateway-$$
  work=$(mktemp -d)
  pids=()
  trap netns_pair_cleanup EXIT
  ip netns add "$client"
  ip netns add "$gateway"
}

netns_pair_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$gateway" 2>/dev/null || true
  rm -rf "$work"
}

wait_for() {
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1:" >&2; cat "$1" >&2; return 1
}
