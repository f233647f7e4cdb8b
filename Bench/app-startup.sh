#!/usr/bin/env bash
# Whole-process figures of the desktop application against KeePassXC (Debian's keepassxc: a peer
# vault doing the same job with Qt Widgets), both started alternately on one private X server with
# a window manager, so that the machine's load falls on both alike. Reports medians and the ratio
# Vellumor / KeePassXC of each:
#
#   start      start to first window, and resident memory 3 s later, each opening a small locked
#              vault (the lock screen)
#   large      a vault of 10,000 entries (the same entries for both: a generated KeePass XML file
#              imported by keepassxc-cli, and that database imported by vellumor-cli): the password
#              typed into the running window, time from Return until the process goes idle, and
#              resident memory 3 s after that
#   session    from vellumor-session, the application's window in one process: unlock to a painted
#              list of 10,000 entries, frame costs while scrolling it and typing a search, row
#              delegates alive
#   soak       from vellumor-session: resident memory over CYCLES rounds of unlock, open ten
#              entries, edit one, search, lock, after a warm-up
#
#   Bench/app-startup.sh [path/to/vellumor [path/to/vellumor-cli [path/to/vellumor-session]]]
#
# Environment: VELLUMOR_BENCH_PARTS (default "start large session soak"), VELLUMOR_STARTUP_RUNS
# (default 9), VELLUMOR_LARGE_RUNS (default 3), VELLUMOR_LARGE_ENTRIES (default 10000),
# VELLUMOR_SOAK_CYCLES (default 500). The renderer is the application's own choice unless
# VELLUMOR_RENDERER or QT_QUICK_BACKEND force one.
set -euo pipefail
cd "$(dirname "$0")/.."

app=$(realpath "${1:-build/App/vellumor}")
cli=$(realpath "${2:-build/Cli/vellumor-cli}")
session=$(realpath "${3:-build/Bench/Session/vellumor-session}")
for tool in keepassxc keepassxc-cli xdotool python3; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
for binary in "$app" "$cli"; do
    [[ -x $binary ]] || { echo "$0: $binary is missing; build it first" >&2; exit 1; }
done

# The rest runs on a private X server with a window manager.
if [[ -z ${VELLUMOR_BENCH_X_SESSION:-} ]]; then
    VELLUMOR_BENCH_X_SESSION=1 exec Tests/Support/with-x-session.sh "$0" "$app" "$cli" "$session"
fi
xmlgen=$PWD/Bench/keepass-xml.py
parts=${VELLUMOR_BENCH_PARTS:-start large session soak}
runs=${VELLUMOR_STARTUP_RUNS:-9}
large_runs=${VELLUMOR_LARGE_RUNS:-3}
entries=${VELLUMOR_LARGE_ENTRIES:-10000}
cycles=${VELLUMOR_SOAK_CYCLES:-500}
master=bench-master peer_password=bench-peer

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CONFIG_HOME=$scratch/home/config
export XDG_CACHE_HOME=$scratch/home/cache XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

now_us() { local t=$EPOCHREALTIME; echo $((10#${t/./})); }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
median() { printf "%s\n" "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.0f ms", us / 1000 }'; }
mib() { awk -v kib="$1" 'BEGIN { printf "%.1f MiB", kib / 1024 }'; }

# Polls for a visible window whose name matches, every 5 ms; prints its id.
wait_window() {
    local pattern=$1 pid=$2 id
    for ((try = 0; try < 6000; try++)); do
        id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1) || true
        [[ -n $id ]] && { echo "$id"; return 0; }
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.005
    done
    return 1
}

# Waits until the process has used no CPU for half a second; prints the time of its last work.
wait_idle() {
    local pid=$1 last ticks since
    last=$(cpu_ticks "$pid") since=$(now_us)
    while (($(now_us) - since < 500000)); do
        sleep 0.02
        ticks=$(cpu_ticks "$pid")
        if [[ $ticks != "$last" ]]; then
            last=$ticks since=$(now_us)
        fi
    done
    echo "$since"
}

stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# One start of a program: prints "start_us rss_kib".
start_once() {
    local pattern=$1 start pid shown
    shift
    start=$(now_us)
    "$@" >/dev/null 2>&1 &
    pid=$!
    wait_window "$pattern" "$pid" >/dev/null || { echo "$0: no window from $1" >&2; stop "$pid"; return 1; }
    shown=$(now_us)
    sleep 3
    echo "$((shown - start)) $(rss_kib "$pid")"
    stop "$pid"
}

# One unlock of a large vault: types the password into the window; prints "unlock_us rss_kib".
unlock_once() {
    local pattern=$1 password=$2 pid window pressed idle
    shift 2
    "$@" >/dev/null 2>&1 &
    pid=$!
    window=$(wait_window "$pattern" "$pid") || { echo "$0: no window from $1" >&2; stop "$pid"; return 1; }
    sleep 2 # the first frames and the fade-in are over
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    sleep 0.3
    xdotool type --delay 10 "$password"
    wait_idle "$pid" >/dev/null
    pressed=$(now_us)
    xdotool key Return
    idle=$(wait_idle "$pid")
    sleep 3
    echo "$((idle - pressed)) $(rss_kib "$pid")"
    stop "$pid"
}

report() {
    local what=$1 ours=$2 theirs=$3 unit=$4
    printf "%-44s Vellumor %-10s KeePassXC %-10s ratio %s\n" "$what" "$($unit "$ours")" "$($unit "$theirs")" \
        "$(ratio "$ours" "$theirs")"
}

# The two small vaults: ours from the CLI, the peer a database with one password.
printf "%s\n" "$master" bench-decoy | "$cli" init --no-samples >/dev/null 2>&1
printf "%s\n%s\n" "$peer_password" "$peer_password" | keepassxc-cli db-create -q --set-password -t 200 "$scratch/small.kdbx" >/dev/null 2>&1

echo "renderer: ${VELLUMOR_RENDERER:-${QT_QUICK_BACKEND:-chosen by the application}}"
if [[ " $parts " == *" start "* ]]; then
    start_once "^Vellumor\$" "$app" >/dev/null || true # warm the file cache for both
    start_once "KeePassXC" keepassxc "$scratch/small.kdbx" >/dev/null || true
    ours_t=() ours_m=() theirs_t=() theirs_m=()
    for ((i = 0; i < runs; i++)); do
        read -r t m < <(start_once "^Vellumor\$" "$app")
        ours_t+=("$t") ours_m+=("$m")
        read -r t m < <(start_once "KeePassXC" keepassxc "$scratch/small.kdbx")
        theirs_t+=("$t") theirs_m+=("$m")
    done
    echo "== start ($runs runs each, alternating; medians)"
    report "start to first window" "$(median "${ours_t[@]}")" "$(median "${theirs_t[@]}")" ms
    report "resident memory 3 s later (lock screen)" "$(median "${ours_m[@]}")" "$(median "${theirs_m[@]}")" mib
fi

if [[ " $parts " == *" large "* ]]; then
    python3 "$xmlgen" "$entries" >"$scratch/large.xml"
    printf "%s\n%s\n" "$peer_password" "$peer_password" \
        | keepassxc-cli import -q -p -t 200 "$scratch/large.xml" "$scratch/large.kdbx" >/dev/null 2>&1
    large_home=$scratch/large-home
    mkdir -p "$large_home"
    printf "%s\n" "$master" bench-decoy | HOME=$large_home XDG_DATA_HOME=$large_home/data \
        XDG_CONFIG_HOME=$large_home/config "$cli" init --no-samples >/dev/null 2>&1
    printf "%s\n%s\n" "$master" "$peer_password" | HOME=$large_home XDG_DATA_HOME=$large_home/data \
        XDG_CONFIG_HOME=$large_home/config "$cli" import "$scratch/large.kdbx" >/dev/null
    ours_t=() ours_m=() theirs_t=() theirs_m=()
    for ((i = 0; i < large_runs; i++)); do
        read -r t m < <(HOME=$large_home XDG_DATA_HOME=$large_home/data XDG_CONFIG_HOME=$large_home/config \
            unlock_once "^Vellumor\$" "$master" "$app")
        ours_t+=("$t") ours_m+=("$m")
        read -r t m < <(unlock_once "KeePassXC" "$peer_password" keepassxc "$scratch/large.kdbx")
        theirs_t+=("$t") theirs_m+=("$m")
    done
    echo "== $entries entries ($large_runs runs each, alternating; medians)"
    report "Return to idle (key derivation included)" "$(median "${ours_t[@]}")" "$(median "${theirs_t[@]}")" ms
    report "resident memory unlocked" "$(median "${ours_m[@]}")" "$(median "${theirs_m[@]}")" mib
fi

if [[ " $parts " == *" session "* ]]; then
    [[ -x $session ]] || { echo "$0: $session is missing; build vellumor-session" >&2; exit 1; }
    echo "== $entries entries in the window of the application (vellumor-session large)"
    "$session" large "$entries" 2>/dev/null
fi

if [[ " $parts " == *" soak "* && $cycles -gt 0 ]]; then
    [[ -x $session ]] || { echo "$0: $session is missing; build vellumor-session" >&2; exit 1; }
    echo "== soak: $cycles cycles of unlock, open ten entries, edit one, search, lock (vellumor-session soak)"
    "$session" soak "$cycles" 2>/dev/null
fi
