#!/bin/sh
# Runs a command with a private session bus and a private stand-in system bus on which python3-dbusmock
# plays the desktop services that report screen locks and suspends:
#
#   - logind (the "logind" template) on the system bus, with one active session named "auto", which is the
#     object logind's GetSession("auto") answers with for the caller's own session;
#   - a screen saver owning org.freedesktop.ScreenSaver at /org/freedesktop/ScreenSaver on the session bus.
#
# The test makes them speak through the mock interface (org.freedesktop.DBus.Mock.EmitSignal, and the
# session's Lock and Unlock methods, which emit the signals of the same names).
#
#   with-session-services.sh COMMAND [ARGS...]
set -eu

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
# The first python3 on PATH may be a private interpreter without the distribution's dbusmock.
python=/usr/bin/python3
[ -x "$python" ] || { echo "$0: $python is missing" >&2; exit 1; }

scratch=$(mktemp -d)
pids=
command_pid=
cleanup() {
    if [ -n "$command_pid" ]; then
        kill -TERM "-$command_pid" 2>/dev/null || true
        wait "$command_pid" 2>/dev/null || true
    fi
    # Each process is ours, by its id; the mocks first, then the buses.
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Whether NAME has an owner on the bus given as --system or --session.
owned() {
    dbus-send "$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q "boolean true"
}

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

# A bus of TYPE listening on a socket in the scratch folder: anyone may own any name and call anything,
# nothing is activated on demand.
start_bus() {
    cat > "$scratch/$1-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$scratch/$1-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --nofork --nopidfile --nosyslog --config-file="$scratch/$1-bus.conf" &
    bus_pid=$!
}

start_bus system
system_bus_pid=$bus_pid
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/system-bus"
wait_for "the private system bus" "$system_bus_pid" owned --system org.freedesktop.DBus
start_bus session
session_bus_pid=$bus_pid
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/session-bus"
wait_for "the private session bus" "$session_bus_pid" owned --session org.freedesktop.DBus

"$python" -m dbusmock --system --template logind >"$scratch/logind.log" 2>&1 &
logind_pid=$!
"$python" -m dbusmock --session org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver \
    org.freedesktop.ScreenSaver >"$scratch/screensaver.log" 2>&1 &
screensaver_pid=$!
pids="$logind_pid $screensaver_pid $session_bus_pid $system_bus_pid"
wait_for "the mock logind" "$logind_pid" owned --system org.freedesktop.login1 || { cat "$scratch/logind.log" >&2; exit 1; }
wait_for "the mock screen saver" "$screensaver_pid" owned --session org.freedesktop.ScreenSaver ||
    { cat "$scratch/screensaver.log" >&2; exit 1; }
dbus-send --system --print-reply=literal --dest=org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.DBus.Mock.AddSession string:auto string:seat0 "uint32:$(id -u)" "string:$(id -un)" boolean:true \
    >/dev/null

setsid "$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
exit $status
