#!/bin/sh
# Runs a command on a private X server (Xvfb) managed by a real window manager (openbox), so that
# minimising, activating and the clipboard between two X clients behave as on a desktop. DISPLAY
# and XAUTHORITY point at that server for the command; nothing of the user's own session is used.
#
#   with-x-session.sh COMMAND [ARGS...]
set -eu

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$0: $tool is missing" >&2; exit 1; }
done

scratch=$(mktemp -d)
xvfb_pid=
wm_pid=
command_pid=

cleanup() {
    if [ -n "$command_pid" ]; then
        kill -TERM "-$command_pid" 2>/dev/null || true
        wait "$command_pid" 2>/dev/null || true
    fi
    for pid in $wm_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to thirty seconds for CONDITION while PID is still alive.
wait_for() {
    what=$1 pid=$2
    shift 2
    tries=0
    until "$@"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "$0: $what exited before it was ready" >&2
            return 1
        fi
        tries=$((tries + 1))
        if [ $tries -ge 300 ]; then
            echo "$0: $what did not become ready" >&2
            return 1
        fi
        sleep 0.1
    done
}

# The server picks a free display and writes its number once it accepts connections. -noreset:
# a server that resets when its last client leaves would drop the window manager's settings.
: > "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/Xvfb.log" &
xvfb_pid=$!
announced() { grep -q '^[0-9]' "$scratch/display"; }
wait_for Xvfb "$xvfb_pid" announced || { cat "$scratch/Xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$scratch/display")"
# An empty authority file keeps a stale cookie of the user's own session out of the clients.
: > "$scratch/Xauthority"
export XAUTHORITY="$scratch/Xauthority"

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
# A window manager that follows the EWMH announces itself on the root window once it runs.
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for openbox "$wm_pid" managed || { cat "$scratch/openbox.log" >&2; exit 1; }

setsid "$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
exit $status
