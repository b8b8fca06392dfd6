# shellcheck shell=bash
# shellcheck disable=SC2154 # work, session_name and started belong to the sourcing script
# Pieces shared by the scripts that run the client as a person meets it: scripts/demo, the
# end-to-end walk (tests/e2e/run_walk.sh) and the check of the installed package
# (tests/package/check_installed.sh). Sourced, not run.
#
# The sourcing script sets `work` (its scratch folder; `fail` prints the tail of every *.log in
# it), `session_name` (the prefix of its messages) and the array `started` (pids of what it
# started, stopped in reverse order by `stop_started`).

# Prints the message and the last lines of every log, then ends the script (its EXIT trap cleans).
fail() {
  echo "${session_name:-session}: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] || continue
    echo "--- $(basename "$log") (last lines)" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Whether a process runs (an ended child stays a zombie until waited for: not running).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Stops what the script started, the last first.
stop_started() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
  started=()
}

# A display reached through a local socket still works from another network namespace.
display_is_local() { [ -z "${DISPLAY:-}" ] || [ "${DISPLAY#:}" != "$DISPLAY" ]; }

# The reference service with its line gateways on the hosts of the settings ($1), its database
# in the scratch folder; further arguments go to it. Sets `refserver` to its pid.
start_refserver() {
  local build=$1 config=$2
  shift 2
  "$build/refserver/vantor-refserver" --config "$config" --db "$work/service.db" --seed demo \
    "$@" >"$work/refserver.log" 2>&1 &
  refserver=$!
  started+=("$refserver")
  service_ready() {
    running "$refserver" || fail "vantor-refserver stopped"
    grep -qs 'vantor-refserver: ready' "$work/refserver.log"
  }
  wait_for 60 service_ready || fail "vantor-refserver did not become ready"
}

# A private X server (Xvfb, 1280x800) with a notification area (trayer) at the bottom right, for
# the client's tray icon; exports DISPLAY.
start_private_display() {
  for tool in Xvfb trayer xdotool import; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
  done
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  started+=("$!")
  wait_for 20 grep -qs . "$work/display" || fail "Xvfb did not start"
  DISPLAY=:$(tr -d '[:space:]' <"$work/display")
  export DISPLAY
  NO_AT_BRIDGE=1 trayer --edge bottom --align right --widthtype request --height 24 \
    --transparent false >"$work/trayer.log" 2>&1 &
  started+=("$!")
  tray_ready() { xdotool search --name '^panel$' >/dev/null 2>&1; }
  wait_for 20 tray_ready || fail "the tray host trayer did not show"
}

# A click with this mouse button on the notification area (trayer), where the client's icon is.
tray_click() {
  # shellcheck disable=SC2034 # all set by the eval; only some are read
  local panel WINDOW X Y WIDTH HEIGHT SCREEN
  panel=$(xdotool search --name '^panel$' | head -n 1 || true)
  [ -n "$panel" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$panel")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click "$1"
}

# Starts the broker ($1) as its unit does: on a listening socket ($2) made as vantor-netd.socket
# makes it (0660, group vantor) and handed over by the socket-activation protocol (LISTEN_FDS,
# LISTEN_PID, fd 3); with no capability beyond CAP_NET_ADMIN and CAP_NET_RAW and no way to gain
# one. Its journal goes to $3. Any further words are a command to start it under
# (`ip netns exec NAME` for a namespace other than the script's own). Sets `broker` to its pid
# once it runs as vantor-netd. Without resolved it writes the tunnel's DNS servers into
# $work/resolv.conf, never the machine's /etc/resolv.conf.
#
# Root, unless `broker_user` names the user its unit runs it as (an installed package's
# vantor-netd): then it runs as that user with the two capabilities ambient, its journal's folder
# is made its own as RuntimeDirectory= makes it, and the resolver file is replaced through
# vantor-netd-resolv ($broker_resolv_helper) on a socket made as vantor-netd-resolv.socket makes
# it, as root without any capability. Where no udev made /dev/net/tun 0666, that user gets a
# /dev/net of its own with such a node, as the unit's PrivateDevices= gives it a /dev of its own.
start_activated_broker() {
  local program=$1 socket=$2 journal=$3
  shift 3
  # shellcheck disable=SC2016 # Perl's variables, not the shell's
  local activate='
    use Socket; use POSIX;
    $^F = 3; # fd 3 is to survive the exec: no close-on-exec up to it
    my ($path, $type, $owner, $group, $mode) = splice(@ARGV, 0, 5);
    socket(my $listener, PF_UNIX, $type eq "stream" ? SOCK_STREAM : SOCK_SEQPACKET, 0)
      or die "socket: $!";
    bind($listener, pack_sockaddr_un($path)) or die "bind $path: $!";
    listen($listener, 16) or die "listen: $!";
    chown(scalar getpwnam($owner), scalar getgrnam($group), $path) or die "chown: $!";
    chmod(oct($mode), $path) or die "chmod: $!";
    POSIX::dup2(fileno($listener), 3) or die "dup2: $!";
    $ENV{LISTEN_FDS} = 1;
    $ENV{LISTEN_PID} = $$;
    exec @ARGV or die "exec: $!";
  '
  if [ -z "${broker_user:-}" ]; then
    "$@" perl -e "$activate" "$socket" stream root vantor 0660 setpriv --no-new-privs \
      --bounding-set=-all,+net_admin,+net_raw "$program" --journal "$journal" \
      --resolv-conf "$work/resolv.conf" \
      >"$work/netd.log" 2>&1 &
  else
    local caps=-all,+net_admin,+net_raw helper_socket
    helper_socket=$(dirname "$journal")-resolv.sock
    mkdir -m 0700 "$(dirname "$journal")"
    chown "$broker_user:" "$(dirname "$journal")"
    "$@" perl -e "$activate" "$helper_socket" seqpacket "$broker_user" "$broker_user" 0600 \
      setpriv --inh-caps=-all --bounding-set=-all --no-new-privs "$broker_resolv_helper" \
      --resolv-conf "$work/resolv.conf" --user "$broker_user" >"$work/netd-resolv.log" 2>&1 &
    started+=("$!")
    wait_for 20 test -S "$helper_socket" || fail "vantor-netd-resolv did not start"
    local private_tun=()
    if [ "$(stat -c %a /dev/net/tun)" != 666 ]; then
      # shellcheck disable=SC2016 # the inner shell's arguments
      private_tun=(unshare --mount --propagation private sh -c
        'mount -t tmpfs -o mode=0755 tmpfs /dev/net && mknod -m 0666 /dev/net/tun c 10 200 &&
         exec "$@"' sh)
    fi
    "$@" "${private_tun[@]}" perl -e "$activate" "$socket" stream root vantor 0660 \
      setpriv --reuid="$broker_user" --regid="$broker_user" --init-groups --inh-caps="$caps" \
      --ambient-caps="$caps" --bounding-set="$caps" --no-new-privs "$program" \
      --journal "$journal" --resolv-conf "$work/resolv.conf" \
      --resolv-conf-helper "$helper_socket" >"$work/netd.log" 2>&1 &
  fi
  broker=$!
  started+=("$broker")
  broker_ready() {
    running "$broker" || fail "vantor-netd stopped"
    grep -q '^Name:[[:space:]]*vantor-netd' "/proc/$broker/status"
  }
  wait_for 20 broker_ready || fail "vantor-netd did not start"
}
