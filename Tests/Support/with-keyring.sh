#!/bin/sh
# Runs a command inside a private D-Bus session with a throw-away HOME and XDG_RUNTIME_DIR, so that tests of
# the secret store never touch the user's own keyring.
#
#   with-keyring.sh COMMAND [ARGS...]                      a gnome-keyring (secrets only) unlocked with "PASS"
#   with-keyring.sh --no-secret-service COMMAND [ARGS...]  a bus on which no secret service runs or can be started
set -eu

secret_service=yes
if [ "${1:-}" = "--no-secret-service" ]; then
    secret_service=no
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--no-secret-service] COMMAND [ARGS...]" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY

if [ "$secret_service" = no ]; then
    # The standard session bus would start gnome-keyring on demand (D-Bus activation); this one has no
    # service folders, so nothing can be activated.
    cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    status=0
    dbus-run-session --config-file="$scratch/bus.conf" -- "$@" || status=$?
    exit $status
fi

# Inside the session: start the keyring in the foreground (so that its process id is ours to stop), wait until
# it owns org.freedesktop.secrets, run the command, then stop the keyring.
status=0
dbus-run-session -- sh -c '
    printf PASS | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
    keyring=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ $tries -ge 100 ]; then
            echo "gnome-keyring-daemon did not appear on the session bus" >&2
            kill $keyring 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill $keyring 2>/dev/null || true
    wait $keyring 2>/dev/null || true
    exit $status
' sh "$@" || status=$?
exit $status
