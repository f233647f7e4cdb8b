#!/usr/bin/env bash
# Whole-process figure: how long the application takes to end after "退出 Vellumor" is chosen in its
# tray menu, with a vault open, on a private X server with a window manager and a tray host
# (trayer). Reported as a ratio against xmessage, a minimal X client, ending on the same keystroke
# in the same session.
#
#   Bench/quit-latency.sh [path/to/vellumor [path/to/vellumor-cli]]
#
# Environment: VELLUMOR_QUIT_RUNS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

app=$(realpath "${1:-build/App/vellumor}")
cli=$(realpath "${2:-build/Cli/vellumor-cli}")
runs=${VELLUMOR_QUIT_RUNS:-5}
for tool in trayer xdotool xmessage; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done

exec Tests/Support/with-x-session.sh bash -c '
set -euo pipefail
app=$1 runs=$2 cli=$3
now_us() { local t=$EPOCHREALTIME; echo $((10#${t/./})); }
home=$(mktemp -d)
trap "rm -rf \"$home\"" EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
mkdir -p "$home/runtime"; chmod 700 "$home/runtime"; export XDG_RUNTIME_DIR=$home/runtime
printf "%s\n" bench-master bench-decoy | "$cli" init --no-samples >/dev/null 2>&1
trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 24 --SetDockType true &
tray=$!
sleep 1

# Time from the Return that picks the quit item (or the default button) to the end of the process.
timed_end() {
    local pid=$1 start
    start=$(now_us)
    xdotool key Return
    wait "$pid" || true
    echo $(($(now_us) - start))
}

app_total=0 ref_total=0
for ((i = 0; i < runs; i++)); do
    "$app" >/dev/null 2>&1 &
    pid=$!
    window=$(xdotool search --sync --name "^Vellumor$" | head -n 1)
    sleep 2 # the tray icon is embedded and the lock screen has faded in
    xdotool windowactivate --sync "$window" type --delay 20 bench-master
    xdotool key Return
    sleep 3 # the vault is open
    xdotool mousemove 10 12 click 3
    sleep 0.7
    xdotool key Up # the last item: 退出 Vellumor
    sleep 0.2
    app_us=$(timed_end "$pid")

    xmessage -default okay "reference" &
    pid=$!
    xdotool search --sync --name "^xmessage$" windowactivate --sync >/dev/null 2>&1 || sleep 0.5
    sleep 0.5
    ref_us=$(timed_end "$pid")
    printf "run %d: vellumor %d ms, xmessage %d ms\n" "$i" $((app_us / 1000)) $((ref_us / 1000))
    app_total=$((app_total + app_us)) ref_total=$((ref_total + ref_us))
done
kill "$tray" 2>/dev/null || true
awk -v a="$app_total" -v r="$ref_total" -v n="$runs" \
    "BEGIN { printf \"mean: vellumor %d ms, xmessage %d ms, ratio %.1f\\n\", a / n / 1000, r / n / 1000, a / r }"
' quit-latency "$app" "$runs" "$cli"
