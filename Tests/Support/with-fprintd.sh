#!/bin/sh
# Runs a command against a real fprintd with libfprint's virtual fingerprint reader, without touching the
# machine's own system bus, polkit, fingerprint storage or keyring:
#
#   - a private D-Bus daemon stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS points at it);
#   - a mock polkit (python3-dbusmock's polkitd template) on that bus allows every action;
#   - /usr/libexec/fprintd runs on that bus with the virtual reader and keeps its prints in a scratch folder;
#   - the command itself runs through with-keyring.sh (private session bus and gnome-keyring).
#
# The reader listens on the Unix socket named by VELLUMOR_FP_VIRTUAL_DEVICE; each connection carries one
# command, such as "SCAN <finger-id>", and the reader acts on it once the connection is closed.
#
#   with-fprintd.sh COMMAND [ARGS...]
set -eu

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
# The first python3 on PATH may be a private interpreter without the distribution's dbusmock.
python=/usr/bin/python3
fprintd=/usr/libexec/fprintd
for tool in "$python" "$fprintd"; do
    [ -x "$tool" ] || { echo "$0: $tool is missing" >&2; exit 1; }
done

scratch=$(mktemp -d)
bus_pid=
polkit_pid=
fprintd_pid=
command_pid=

stop() {
    # The command runs in a process group of its own, so that a signal to this script reaches all of it
    # (the test, its session bus and its keyring) rather than waiting for it to end.
    if [ -n "$command_pid" ]; then
        kill -TERM "-$command_pid" 2>/dev/null || true
        wait "$command_pid" 2>/dev/null || true
    fi
    # Then the services, in reverse order of starting; each one is ours, by process id.
    for pid in $fprintd_pid $polkit_pid $bus_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
cleanup() {
    stop
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$scratch/state" "$scratch/reader"
chmod 700 "$scratch/reader"

# Whether NAME has an owner on the private system bus.
owned() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}

# Waits up to thirty seconds (a loaded machine starts fprintd slowly) for CONDITION while PID is still alive.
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

# The stand-in system bus: anyone may own any name and call anything, nothing is activated on demand.
cat > "$scratch/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$scratch/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --nofork --nopidfile --nosyslog --config-file="$scratch/system-bus.conf" &
bus_pid=$!
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/system-bus"
wait_for "the private system bus" "$bus_pid" owned org.freedesktop.DBus

"$python" -m dbusmock --system --template polkitd >"$scratch/polkit.log" 2>&1 &
polkit_pid=$!
wait_for "the mock polkit" "$polkit_pid" owned org.freedesktop.PolicyKit1 || { cat "$scratch/polkit.log" >&2; exit 1; }
dbus-send --system --print-reply=literal --dest=org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority \
    org.freedesktop.DBus.Mock.AllowUnknown boolean:true >/dev/null

export VELLUMOR_FP_VIRTUAL_DEVICE="$scratch/reader/socket"
FP_VIRTUAL_DEVICE="$VELLUMOR_FP_VIRTUAL_DEVICE" STATE_DIRECTORY="$scratch/state" \
    "$fprintd" --no-timeout >"$scratch/fprintd.log" 2>&1 &
fprintd_pid=$!
wait_for "fprintd" "$fprintd_pid" owned net.reactivated.Fprint || { cat "$scratch/fprintd.log" >&2; exit 1; }

# In the background so that a signal to this script is handled at once (a shell defers its traps until a
# foreground command ends). Its standard input is /dev/null, as for any background command.
setsid "$here/with-keyring.sh" "$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
if [ $status -ne 0 ] && [ -s "$scratch/fprintd.log" ]; then
    echo "--- fprintd's output ---" >&2
    cat "$scratch/fprintd.log" >&2
fi
exit $status
