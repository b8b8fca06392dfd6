# Sourced by the window benches: start_private_xvfb starts an Xvfb of our own and exports
# DISPLAY; the caller kills $xvfb_pid when done. The number is the first free one from a random
# start, since other engineers' tests start displays of their own at low numbers; -noreset,
# since a server that resets when its last client leaves refuses connections for a moment.
start_private_xvfb() {
    local display=$((300 + RANDOM % 500))
    while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
        display=$((display + 1))
    done
    Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -S "/tmp/.X11-unix/X$display" ] && break
        sleep 0.05
    done
    if [ ! -S "/tmp/.X11-unix/X$display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb did not start on :$display" >&2
        return 1
    fi
    export DISPLAY=":$display"
}
