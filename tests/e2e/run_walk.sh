#!/usr/bin/env bash
# The client as one person meets it, end to end, on a private X server: the reference service
# with its line gateways and the network broker (started as its unit starts it) run in a network
# namespace of the test's own; the client runs there as a plain user of group vantor, with a
# session bus and the accessibility bus, and tests/e2e/walk.py drives it through the
# accessibility tree: sign-in, area and line, batch test, the change-line hotkey, connect, the
# hotkey's change of line, disconnect, and the close from the tray. Afterwards the namespace's
# links, routes and DNS settings must be as they were before the client started.
#
# usage: run_walk.sh BUILD_DIR
# Screenshots of every step go to $VANTOR_E2E_SHOTS (default BUILD_DIR/e2e-screenshots); they are
# kept when a step fails. Needs root (skipped with 77 otherwise): it makes a user and a namespace.
set -euo pipefail

build=$(cd "${1:?usage: run_walk.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
config=$root/etc/vantor.conf
shots=${VANTOR_E2E_SHOTS:-$build/e2e-screenshots}
session_name=e2e
# shellcheck source-path=SCRIPTDIR/../..
# shellcheck source=scripts/lib/session.sh
. "$root/scripts/lib/session.sh"

if [ "$(id -u)" != 0 ]; then
  echo "needs root: the walk makes a user and a network namespace of its own"
  exit 77
fi
for tool in unshare setpriv perl dbus-run-session Xvfb trayer xdotool import \
  /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null ||
    { echo "e2e: $tool is missing (scripts/install-deps installs it)" >&2 && exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "e2e: python3-pyatspi is missing (scripts/install-deps installs it)" >&2 && exit 1; }

# The machine's links, routes and DNS are never touched: everything runs in a fresh namespace.
if [ -z "${VANTOR_E2E_NETNS:-}" ]; then
  exec env VANTOR_E2E_NETNS=1 unshare --net -- "$0" "$@"
fi
ip link set lo up
# Pings without privilege, as a desktop allows them: the batch test's probes run as the user.
echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range

work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-e2e.XXXXXX")
chmod 0755 "$work" # the client's user reaches the broker's socket in it
started=()
walker=vantor-e2e-$$
made_group=
made_user=

# The processes of a user, read from /proc (procps is not on every fresh machine).
processes_of() {
  local uid status
  uid=$(id -u "$1") || return 0
  for status in /proc/[0-9]*/status; do
    awk -v uid="$uid" '/^Uid:/ { exit $2 != uid }' "$status" 2>/dev/null &&
      basename "$(dirname "$status")"
  done
}

cleanup() {
  local status=$?
  local pid
  # Whatever the walk's user still runs (the session bus, the accessibility bus, a client that
  # hung) ends with it.
  if [ -n "$made_user" ]; then
    for pid in $(processes_of "$walker"); do
      kill -KILL "$pid" 2>/dev/null || true
    done
  fi
  stop_started
  if [ -n "$made_user" ]; then
    userdel "$walker" 2>/dev/null || true
  fi
  [ -z "$made_group" ] || groupdel vantor 2>/dev/null || true
  # The screenshots stay, copied out of the walk user's folder (owned by root, not by a user
  # that is gone), also when a step failed.
  cp "$work"/shots/* "$shots"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Only the screenshots of an earlier walk go: the folder may be one of the caller's.
mkdir -p "$shots"
rm -f "$shots"/[0-9][0-9]-*.png "$shots"/[0-9][0-9]-*-tree.txt
echo "Screenshots of the walk: $shots"

echo "== step 1: the reference service, its line gateways and the broker, in a namespace"
# The group the installed package makes; one the walk made goes again at the end.
if ! getent group vantor >/dev/null; then
  groupadd --system vantor
  made_group=1
fi
useradd --system --gid users --groups vantor --no-create-home --home-dir "$work/home" \
  --shell /usr/sbin/nologin "$walker"
made_user=1
mkdir -p "$work/home" "$work/registry" "$work/data" "$work/runtime" "$work/shots"
chmod 0700 "$work/runtime"
touch "$work/client.log"
chown "$walker:users" "$work/home" "$work/registry" "$work/data" "$work/runtime" "$work/shots" \
  "$work/client.log"

start_refserver "$build" "$config" --control 127.0.0.1:0
control=$(sed -n 's/^vantor-refserver: control \([0-9.:]*\).*/\1/p' "$work/refserver.log" |
  head -n 1)
[ -n "$control" ] || fail "vantor-refserver did not say where its control API listens"

start_activated_broker "$build/src/netd/vantor-netd" "$work/netd.sock" "$work/netd-journal"
capabilities=$(awk '/^CapEff:/ { print $2 }' "/proc/$broker/status")
[ "$capabilities" = 0000000000003000 ] ||
  fail "the broker holds capabilities $capabilities, not just CAP_NET_ADMIN and CAP_NET_RAW"
echo "vantor-netd on $work/netd.sock (group vantor), capabilities $capabilities"

start_private_display
echo "X server $DISPLAY (Xvfb) with the tray host trayer"

# A stand-in LAN: lan0 holds the machine's real addresses and its default routes; its far end
# lanrec is where a recorder notes every packet that leaves by the LAN, so the walk can tell
# what left outside the tunnel. The gateway's neighbour entries are fixed: nothing answers there.
# No duplicate address detection: every address is there at once, before the state the walk must
# leave as it found it is taken.
[ ! -e /proc/sys/net/ipv6/conf/default/accept_dad ] ||
  echo 0 >/proc/sys/net/ipv6/conf/default/accept_dad
ip link add lan0 type veth peer name lanrec
ip link set lanrec up
ip addr add 192.168.77.2/24 dev lan0
ip link set lan0 up
ip neigh replace 192.168.77.1 lladdr 02:00:00:00:77:01 dev lan0 nud permanent
ip route add default via 192.168.77.1 dev lan0
real_addresses=192.168.77.2
if [ -e /proc/net/if_inet6 ]; then
  ip addr add 2001:db8:77::2/64 dev lan0 nodad
  ip -6 neigh replace 2001:db8:77::1 lladdr 02:00:00:00:77:01 dev lan0 nud permanent
  ip -6 route add default via 2001:db8:77::1 dev lan0
  real_addresses=$real_addresses,2001:db8:77::2
fi
/usr/bin/python3 "$here/lan_recorder.py" lanrec "$work/lan.log" 2>"$work/lan-recorder.err" &
started+=("$!")
wait_for 10 grep -qs '^ready' "$work/lan.log" || fail "the LAN recorder did not start"
if [ -e /proc/net/if_inet6 ]; then
  link_local_ready() { [ "$(ip -6 -o addr show scope link | grep -c -E 'lan0|lanrec')" = 2 ]; }
  wait_for 10 link_local_ready || fail "the stand-in LAN got no link-local addresses"
fi
echo "stand-in LAN lan0 ($real_addresses), every packet leaving by it recorded"

# What the client must leave as it found it: links, routes of every table, DNS settings.
network_state() {
  ip -j link show
  ip -j -4 route show table all
  # A kernel without IPv6 has no such table: the same answer before and after.
  ip -j -6 route show table all 2>&1 || true
  cat /etc/resolv.conf 2>/dev/null || true
  # The broker's resolver file (no resolved runs here): written while connected, gone after.
  cat "$work/resolv.conf" 2>/dev/null || echo "no resolver file of the broker"
  if command -v resolvectl >/dev/null; then resolvectl dns 2>/dev/null || true; fi
  # The broker's guard table goes with the connection.
  nft list ruleset 2>&1 || true
}
network_state >"$work/network-before.json"

echo "== steps 2 to 12: the client as user $walker (groups: $(id -nG "$walker")), driven by walk.py"
walk_status=0
setpriv --reuid "$walker" --regid users --init-groups --inh-caps=-all --bounding-set=-all -- \
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" DISPLAY="$DISPLAY" \
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
  VANTOR_NETD_SOCKET="$work/netd.sock" VANTOR_REGISTRY_DIR="$work/registry" \
  XDG_DATA_HOME="$work/data" \
  dbus-run-session -- /usr/bin/python3 "$here/walk.py" --client "$build/src/app/vantor" \
  --config "$config" --shots "$work/shots" --control "http://$control" --log "$work/client.log" \
  --lan-log "$work/lan.log" --real-addresses "$real_addresses" ||
  walk_status=$?
if [ "$walk_status" != 0 ]; then
  fail "the walk failed (exit code $walk_status); screenshots so far: $shots"
fi

echo "== step 13: no TUN interface, route, DNS change or firewall table is left"
unchanged() {
  network_state >"$work/network-after.json"
  cmp -s "$work/network-before.json" "$work/network-after.json"
}
# The broker undoes a client's changes as it sees its connection close: moments after the exit.
if ! wait_for 20 unchanged; then
  diff "$work/network-before.json" "$work/network-after.json" >&2 || true
  fail "the client left changes to the network behind"
fi
kill -0 "$broker" || fail "the broker stopped during the walk"
echo "e2e: the walk passed; links, routes and DNS as before; screenshots in $shots"
