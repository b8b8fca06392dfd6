#!/usr/bin/env bash
# Installs the Debian package made from a build tree (its CPackConfig.cmake is the argument) on
# this machine with dpkg and uses it as a person would: the maintainer scripts make group vantor
# and enable the broker's socket; the installed broker runs holding only the capabilities its unit
# grants; a user of group vantor dials a line of the installed reference service with the
# installed vantor-dial, without any capability, and a user outside the group is told why not.
# Afterwards the package is purged and the machine is as before. Needs root; skipped (77) when a
# vantor package is installed already, which the test leaves alone.
set -euo pipefail

config=${1:?usage: check_installed.sh BUILD_DIR/CPackConfig.cmake}
root=$(cd "$(dirname "$0")/../.." && pwd)
session_name=check_installed
# shellcheck source-path=SCRIPTDIR/../..
# shellcheck source=scripts/lib/session.sh
. "$root/scripts/lib/session.sh"
[ "$(id -u)" = 0 ] || {
    echo "needs root: it installs a package"
    exit 77
}
if dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q 'ok installed'; then
    echo "a vantor package is installed on this machine; the test does not touch it"
    exit 77
fi

scratch=$(mktemp -d)
chmod 755 "$scratch" # the dialling users reach the broker's socket in it
work=$scratch # where session.sh's `fail` finds the logs and its broker writes its own
namespace=vantor-pkg-$$
dialler=vantor-pkg-$$
group_before=$(getent group vantor || true)
broker_user_before=$(getent passwd vantor-netd || true)
started=()
installed=

cleanup() {
    local status=$?
    stop_started
    ip netns del "$namespace" 2>/dev/null || true
    userdel "$dialler" 2>/dev/null || true
    [ -z "$installed" ] || dpkg --purge vantor >"$scratch/purge.log" 2>&1 || {
        cat "$scratch/purge.log" >&2
        echo "FAIL: dpkg --purge vantor failed" >&2
        status=1
    }
    # The package keeps its group on purge (files may belong to it); one the test made goes.
    [ -n "$broker_user_before" ] || userdel vantor-netd 2>/dev/null || true
    [ -n "$group_before" ] || groupdel vantor 2>/dev/null || true
    rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT

echo "== install"
cpack -G DEB --config "$config" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack could not make the package"
debs=("$scratch"/out/*.deb)
installed=1
dpkg -i "${debs[0]}" >"$scratch/install.log" 2>&1 || fail "dpkg -i failed"

gid=$(getent group vantor | cut -d: -f3)
[ -n "$gid" ] || fail "installing made no group vantor"
[ "$gid" -lt 1000 ] || fail "group vantor has gid $gid, not a system gid"
broker_uid=$(getent passwd vantor-netd | cut -d: -f3)
[ -n "$broker_uid" ] && [ "$broker_uid" -lt 1000 ] && [ "$broker_uid" -ne 0 ] ||
    fail "installing made no system user vantor-netd for the broker"
[ -L /etc/systemd/system/sockets.target.wants/vantor-netd-resolv.socket ] ||
    fail "the resolver-file helper's socket is not enabled"
[ -L /etc/systemd/system/sockets.target.wants/vantor-netd.socket ] ||
    fail "the broker's socket is not enabled"
man -w vantor-netd >/dev/null 2>&1 || fail "man vantor-netd finds no page"
[ -f /etc/vantor/vantor.conf ] || fail "no /etc/vantor/vantor.conf"

echo "== the installed broker and service, in a namespace of the test's own"
ip netns add "$namespace"
in_namespace() { ip netns exec "$namespace" "$@"; }
in_namespace ip link set lo up
# Unprivileged ICMP echo sockets for every group, as desktop distributions set it: the dialler
# pings through the tunnel as a plain user.
in_namespace sysctl -qw net.ipv4.ping_group_range="0 2147483647"
ip netns exec "$namespace" /usr/bin/vantor-refserver --config /etc/vantor/vantor.conf --db "$scratch/service.db" \
    --seed demo >"$scratch/refserver.log" 2>&1 &
started+=($!)
wait_for 60 grep -q 'vantor-refserver: ready' "$scratch/refserver.log" ||
    fail "the installed vantor-refserver did not become ready"

# As its unit starts it (see start_activated_broker): as the user the unit names, with the
# installed resolver-file helper, in the test's namespace.
socket=$scratch/netd.sock
broker_user=$(sed -n 's/^User=//p' /usr/lib/systemd/system/vantor-netd.service)
broker_resolv_helper=/usr/libexec/vantor/vantor-netd-resolv
[ "$broker_user" = vantor-netd ] || fail "the broker's unit runs it as '$broker_user'"
start_activated_broker /usr/libexec/vantor/vantor-netd "$socket" "$scratch/netd/journal" \
    ip netns exec "$namespace"
capabilities=$(awk '/^CapEff:/ { print $2 }' "/proc/$broker/status")
[ "$capabilities" = 0000000000003000 ] ||
    fail "the broker holds capabilities $capabilities, not just CAP_NET_ADMIN and CAP_NET_RAW"
running_uid=$(awk '/^Uid:/ { print $2 }' "/proc/$broker/status")
[ "$running_uid" = "$(id -u vantor-netd)" ] || fail "the broker runs as uid $running_uid"

useradd --no-create-home --no-user-group --gid users --groups vantor \
    --shell /usr/sbin/nologin "$dialler"

# Dials as $1 (through the broker, no capability of its own); output in $scratch/dial-$1.log.
dial_as() {
    echo demo1234 | in_namespace setpriv --reuid "$1" --regid users --init-groups \
        --inh-caps=-all --bounding-set=-all env VANTOR_NETD_SOCKET="$socket" \
        /usr/bin/vantor-dial --server 127.0.1.1 --mode l2tp --user demo --up-for 1 --ping peer \
        --count 1 >"$scratch/dial-$1.log" 2>&1
}

echo "== a member of group vantor dials"
dial_as "$dialler" || fail "vantor-dial as a member of group vantor failed"
grep -q 'seq=1 time=' "$scratch/dial-$dialler.log" ||
    fail "no pings answered through the tunnel"
if in_namespace ip -br link | grep -q '^vantor'; then
    fail "a TUN interface is left after the dial: $(in_namespace ip -br link)"
fi

echo "== a user outside the group is told why not"
if dial_as nobody; then
    fail "vantor-dial as nobody succeeded"
fi
grep -q 'not in the group vantor' "$scratch/dial-nobody.log" ||
    fail "vantor-dial as nobody did not say it is not in the group"

kill -0 "$broker" || fail "the broker stopped"
echo "check_installed: the installed package works as a user meets it"
