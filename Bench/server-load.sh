#!/usr/bin/env bash
# Load benchmark of vellumor-server next to nginx, on loopback only, in bounded time.
#
# Both serve HTTPS with the same ECDSA P-256 certificate. wrk drives each with 16 connections (on one
# thread per CPU) and "Connection: close", so every request opens a new TLS connection, as the
# application does. Measured:
#   - GET of a 3 KB and a 3 MB blob from the server, and nginx serving a file of the same size (the
#     server's exact GET answer body);
#   - PUT of a 3 KB and a 3 MB blob to the server, each to a slot of its own with base revision 0, so
#     every PUT is a real compare-and-swap store (the run's slots go away with its temporary folder);
#   - the server's resident memory (VmRSS) before and after 10,000 requests, and after 10,000 more; and
#     after the 3 MB runs, right away and once under 64 MiB (waiting 5 s at most).
# Targets: small GETs and PUTs at >= 0.9 x nginx's rate for the small GET, the 3 MB GET at >= 0.7 x nginx's
# 3 MB GET; memory flat, and back under 64 MiB within 5 s after the 3 MB runs.
#
# Server, nginx and wrk share the machine's CPUs, so a rate depends on what the client spends too. Each run
# therefore also reports the CPU time per request of the server (or of nginx's processes) and of wrk, from
# /proc and the shell's child times.
#
# The three small runs (nginx GET, server GET, server PUT) take turns over several rounds, each round
# starting with another of them, and each is reported as its median, so that a machine whose speed drifts
# during the run skews all three alike. The two 3 MB GETs take turns in the same way.
#
# The key exchange dominates what a new TLS connection costs, and a client makes its first key share for the
# first group of its list. wrk therefore offers the groups in OpenSSL's own default order, X25519 first, so
# that both servers do the same exchange whatever this machine's OpenSSL configuration puts first
# (BENCH_CLIENT_GROUPS sets another list; "system" keeps the machine's). The run prints the exchange each
# server agrees on.
#
# usage: Bench/server-load.sh     (BENCH_SECONDS=N sets each run's length, default 10; BENCH_ROUNDS=N the
#                                  number of rounds of the GET and small PUT runs, default 5;
#                                  BENCH_CLIENT_GROUPS=list|system the groups the client offers)
# VELLUMOR_SERVER_BIN may name a Release build of the server; otherwise one is built in build-bench-server.
set -euo pipefail

repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-5}
client_groups=${BENCH_CLIENT_GROUPS:-X25519:P-256:P-384:P-521}
connections=16
threads=$(nproc)
((threads > connections)) && threads=$connections
memory_requests=10000

"$repo_dir/scripts/ensure-packages.sh" wrk nginx curl openssl cmake ninja-build g++ pkg-config \
    libboost1.81-dev libsqlite3-dev libssl-dev nlohmann-json3-dev libjemalloc-dev

if [[ -n "${VELLUMOR_SERVER_BIN:-}" ]]; then
    server_bin=$VELLUMOR_SERVER_BIN
else
    build_dir="$repo_dir/build-bench-server"
    cmake -S "$repo_dir/Server" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" >/dev/null
    server_bin="$build_dir/vellumor-server"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumor-bench.XXXXXX")
server_pid=
nginx_pid=
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# --- certificate, server home, blobs ----------------------------------------------------------------

home="$work/home"
mkdir -m 700 "$home"
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$home/key.pem" \
    -out "$home/cert.pem" -days 2 -subj "/CN=vellumor-bench" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
token=$(openssl rand -hex 32)
printf '{"token":"%s"}\n' "$token" >"$home/config.json"
chmod 600 "$home/config.json" "$home/key.pem" # the server refuses secrets that others can read

# Blobs as the app sends them: Base64 of random bytes (3 KB and 3 MB before encoding).
head -c 3072 /dev/urandom | base64 -w0 >"$work/small.b64"
head -c 3145728 /dev/urandom | base64 -w0 >"$work/large.b64"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# What the resident memory is made of: the heap and other anonymous memory, and pages of mapped files (the
# program, its libraries and the database file, which SQLite maps for reading).
rss_parts() { awk '/^RssAnon:/ {a = $2} /^RssFile:/ {f = $2} END {printf "%d MiB anonymous, %d MiB of files", a / 1024, f / 1024}' "/proc/$1/status"; }

# The clients' OpenSSL configuration (wrk, and the s_client that reports the key exchange).
if [[ "$client_groups" != system ]]; then
    cat >"$work/client-openssl.cnf" <<CNF
openssl_conf = bench_init
[bench_init]
ssl_conf = bench_ssl
[bench_ssl]
system_default = bench_tls
[bench_tls]
Groups = $client_groups
CNF
    client_env=(env "OPENSSL_CONF=$work/client-openssl.cnf")
else
    client_env=(env)
fi
key_exchange() { # port
    "${client_env[@]}" openssl s_client -connect "127.0.0.1:$1" -brief </dev/null 2>&1 |
        sed -n 's/^Server Temp Key: //p'
}

# A port below the kernel's range for outgoing connections (32768 and up by default): a port there can be
# taken by any client socket between this check and nginx's bind.
free_port() {
    local port
    for _ in $(seq 100); do
        port=$((20000 + RANDOM % 12000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    echo "no free port found" >&2
    exit 1
}

start_server() {
    "$server_bin" --home "$home" --bind 127.0.0.1 --port 0 >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    for _ in $(seq 100); do
        server_port=$(sed -n 's|^vellumor-server listening on https://127.0.0.1:\([0-9]*\)$|\1|p' "$work/server.out")
        [[ -n "$server_port" ]] && return
        sleep 0.1
    done
    echo "vellumor-server did not start:" >&2
    cat "$work/server.err" >&2
    exit 1
}

stop_server() {
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
}

curl_server() {
    curl -sS --cacert "$home/cert.pem" -H "Authorization: Bearer $token" "$@"
}

put_blob() { # slot base64-file
    printf '{"base_revision":0,"blob":"%s"}' "$(cat "$2")" >"$work/put.json"
    curl_server -X PUT -H "Content-Type: application/json" --data-binary @"$work/put.json" \
        "https://127.0.0.1:$server_port/v1/vaults/$1" >/dev/null
}

# --- wrk scripts ----------------------------------------------------------------------------------

# Shared by both scripts: thread numbers, and stopping a thread after `limit` answers (leaving a marker
# file, since wrk itself runs for its whole duration).
lua_common=$(
    cat <<'LUA'
local next_id = 0
function setup(thread)
    thread:set("id", next_id)
    next_id = next_id + 1
end

answered = 0
function response(status, headers, body)
    answered = answered + 1
    if answered == limit then
        local done = io.open(marker .. "/done-" .. id, "w")
        done:close()
        wrk.thread:stop()
    end
end
LUA
)

# PUT: every request to a new slot with base revision 0. Arguments: blob file, slot prefix, token,
# [requests per thread, done-marker folder]; with the last two it stops after that many answers.
# The slot number has a fixed width: wrk calls request() again when TLS asks it to retry a write, and
# OpenSSL then sends the rest of the new request from where the old one stopped, which is only sound when
# both have the same length and differ only in the part already sent.
cat >"$work/put.lua" <<LUA
$lua_common

$(
    cat <<'BODY'
function init(args)
    local file = assert(io.open(args[1], "rb"))
    local blob = file:read("*a")
    file:close()
    body = '{"base_revision":0,"blob":"' .. blob .. '"}'
    prefix = "/v1/vaults/" .. args[2] .. "-" .. string.format("%02d", id) .. "-"
    wrk.headers["Authorization"] = "Bearer " .. args[3]
    wrk.headers["Content-Type"] = "application/json"
    wrk.headers["Connection"] = "close"
    limit = tonumber(args[4] or "0")
    marker = args[5]
    sent = 0
    if limit == 0 then
        response = nil -- as for GET: wrk then skips reading answers for the script
    end
end

function request()
    sent = sent + 1
    return wrk.format("PUT", prefix .. string.format("%09d", sent), nil, body)
end
BODY
)
LUA

# GET with the token. Arguments: token, [requests per thread, done-marker folder] as above.
cat >"$work/get.lua" <<LUA
$lua_common

$(
    cat <<'BODY'
function init(args)
    wrk.headers["Authorization"] = "Bearer " .. args[1]
    wrk.headers["Connection"] = "close"
    limit = tonumber(args[2] or "0")
    marker = args[3]
    if limit == 0 then
        response = nil -- wrk then skips reading answers for the script
    end
end
BODY
)
LUA

# CPU time (user and system, in clock ticks) used so far by all threads of the given processes.
cpu_ticks() { # pid...
    local pid total=0
    for pid in "$@"; do
        total=$((total + $(cat /proc/"$pid"/task/*/stat 2>/dev/null | sed 's/.*) //' | awk '{ t += $12 + $13 } END { print t + 0 }')))
    done
    echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)
# The processes whose CPU time run_wrk reports: the server, or nginx's master and workers.
measured_pids=()

# Runs wrk; prints requests per second, the CPU microseconds per request of measured_pids and of wrk, and
# the number of non-2xx answers and socket errors to stderr.
run_wrk() { # label url [script [script arguments...]]
    local label=$1 url=$2 script=()
    shift 2
    if [[ $# -gt 0 ]]; then
        script=(-s "$1")
        shift
    fi
    local output ticks_before ticks_after
    ticks_before=$(cpu_ticks "${measured_pids[@]}")
    # `times` ends the output with the user and system time of this subshell's finished children: wrk's.
    output=$(
        timeout $((seconds + 60)) "${client_env[@]}" wrk -t "$threads" -c "$connections" -d "${seconds}s" --timeout 30s \
            -H "Connection: close" "${script[@]}" "$url" -- "$@" 2>&1 || true
        times
    )
    ticks_after=$(cpu_ticks "${measured_pids[@]}")
    local rate requests wrk_seconds non2xx errors
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$output")
    requests=$(awk '/requests in/ {print $1}' <<<"$output")
    wrk_seconds=$(tail -n 1 <<<"$output" | awk '{ for (i = 1; i <= 2; i++) { split($i, t, "m"); s += t[1] * 60 + t[2] } } END { print s }')
    non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $NF}' <<<"$output")
    errors=$(grep -o 'Socket errors:.*' <<<"$output" || true)
    if [[ -z "$rate" ]]; then
        echo "wrk failed for $label:" >&2
        echo "$output" >&2
        exit 1
    fi
    if [[ -n "$non2xx" || -n "$errors" ]]; then
        echo "  note ($label): ${non2xx:+$non2xx non-2xx answers }$errors" >&2
    fi
    awk -v rate="$rate" -v n="${requests:-0}" -v ticks=$((ticks_after - ticks_before)) -v hz="$ticks_per_second" \
        -v client="$wrk_seconds" 'BEGIN { if (n < 1) n = 1; printf "%s %.0f %.0f\n", rate, ticks / hz * 1e6 / n, client * 1e6 / n }'
}

# --- nginx ----------------------------------------------------------------------------------------

start_server
put_blob bench-small "$work/small.b64"
put_blob bench-large "$work/large.b64"

mkdir -p "$work/www" "$work/nginx-temp"
# nginx serves exactly the bytes the server answers a GET with.
curl_server "https://127.0.0.1:$server_port/v1/vaults/bench-small" -o "$work/www/small.json"
curl_server "https://127.0.0.1:$server_port/v1/vaults/bench-large" -o "$work/www/large.json"
nginx_port=$(free_port)
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$work/nginx.conf" <<NGINX
$user_line
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nodelay on;
    default_type application/json;
    client_body_temp_path $work/nginx-temp/body;
    proxy_temp_path $work/nginx-temp/proxy;
    fastcgi_temp_path $work/nginx-temp/fastcgi;
    uwsgi_temp_path $work/nginx-temp/uwsgi;
    scgi_temp_path $work/nginx-temp/scgi;
    server {
        listen 127.0.0.1:$nginx_port ssl;
        ssl_certificate $home/cert.pem;
        ssl_certificate_key $home/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $work/www;
    }
}
NGINX
"$nginx_bin" -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
nginx_pid=$!
nginx_up=0
for _ in $(seq 50); do
    curl -s --cacert "$home/cert.pem" -o /dev/null "https://127.0.0.1:$nginx_port/small.json" && nginx_up=1 && break
    sleep 0.1
done
if ((!nginx_up)); then
    echo "nginx did not start:" >&2
    cat "$work/nginx-error.log" >&2
    exit 1
fi

small_bytes=$(stat -c %s "$work/www/small.json")
large_bytes=$(stat -c %s "$work/www/large.json")
echo "vellumor-server vs nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||') on 127.0.0.1, $(nproc) CPUs; wrk, $connections connections" \
    "on $threads threads, a new TLS connection per request, ${seconds} s per run"
echo "client groups: $client_groups; key exchange: server $(key_exchange "$server_port"), nginx $(key_exchange "$nginx_port")"
echo "answer bodies: small $small_bytes bytes, large $large_bytes bytes (blobs of 3 KB and 3 MB)"
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"

url="https://127.0.0.1:$server_port/v1/vaults"
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Field k (1: requests/s, 2: server or nginx CPU us/request, 3: wrk CPU us/request) of a run's result, and
# the median of field k over several results.
field() { cut -d' ' -f"$2" <<<"$1"; }
median_field() { # k result...
    local k=$1 result values=()
    shift
    for result in "$@"; do values+=("$(field "$result" "$k")"); done
    median "${values[@]}"
}
nginx_pids=("$nginx_pid" $(pgrep -P "$nginx_pid"))
small_nginx=() small_get=() small_put=()
small_run() { # nginx|get|put round
    case $1 in
    nginx)
        measured_pids=("${nginx_pids[@]}")
        small_nginx+=("$(run_wrk "nginx GET small" "https://127.0.0.1:$nginx_port/small.json")")
        ;;
    get)
        measured_pids=("$server_pid")
        small_get+=("$(run_wrk "server GET small" "$url/bench-small" "$work/get.lua" "$token")")
        ;;
    put)
        measured_pids=("$server_pid")
        small_put+=("$(run_wrk "server PUT small" "$url/x" "$work/put.lua" "$work/small.b64" "put-small-$2" "$token")")
        ;;
    esac
}
kinds=(nginx get put)
for round in $(seq "$rounds"); do
    # Each round starts with another of the three, so that none always runs first or last.
    for i in 0 1 2; do
        small_run "${kinds[(round - 1 + i) % 3]}" "$round"
    done
    printf 'round %d: nginx GET 3 KB %.0f/s, server GET 3 KB %.0f/s, server PUT 3 KB %.0f/s (first: %s)\n' "$round" \
        "$(field "${small_nginx[-1]}" 1)" "$(field "${small_get[-1]}" 1)" "$(field "${small_put[-1]}" 1)" \
        "${kinds[(round - 1) % 3]}"
done
nginx_small=$(median_field 1 "${small_nginx[@]}")
server_get_small=$(median_field 1 "${small_get[@]}")
server_put_small=$(median_field 1 "${small_put[@]}")
# The 3 MB GETs take turns in the same way, nginx first in odd rounds.
large_nginx=() large_get=()
for round in $(seq "$rounds"); do
    for i in 0 1; do
        if (((round + i) % 2 == 1)); then
            measured_pids=("${nginx_pids[@]}")
            large_nginx+=("$(run_wrk "nginx GET large" "https://127.0.0.1:$nginx_port/large.json")")
        else
            measured_pids=("$server_pid")
            large_get+=("$(run_wrk "server GET large" "$url/bench-large" "$work/get.lua" "$token")")
        fi
    done
    printf 'round %d: nginx GET 3 MB %.0f/s, server GET 3 MB %.0f/s\n' "$round" "$(field "${large_nginx[-1]}" 1)" \
        "$(field "${large_get[-1]}" 1)"
done
nginx_large=$(median_field 1 "${large_nginx[@]}")
server_get_large=$(median_field 1 "${large_get[@]}")
kill "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=

measured_pids=("$server_pid")
server_put_large_run=$(run_wrk "server PUT large" "$url/x" "$work/put.lua" "$work/large.b64" put-large "$token")
server_put_large=$(field "$server_put_large_run" 1)
rss_after_runs=$(rss_kib "$server_pid")
# The server gives large buffers back once no large request has come for a second; wait up to 5 s for its
# memory to fall under 64 MiB.
settle_start=$(date +%s.%N)
rss_settled=$rss_after_runs
rss_settled_parts=$(rss_parts "$server_pid")
for _ in $(seq 50); do
    rss_settled=$(rss_kib "$server_pid")
    rss_settled_parts=$(rss_parts "$server_pid")
    ((rss_settled < 64 * 1024)) && break
    sleep 0.1
done
settle_seconds=$(awk -v a="$settle_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
stop_server

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "GETs: medians of $rounds rounds; PUT of 3 MB: one run. CPU: microseconds per request of the server (or of"
echo "nginx's processes) and of wrk"
printf '%-18s %11s %17s %18s %12s %9s\n' "" "requests/s" "x nginx GET 3 KB" "x nginx same size" "server CPU" "wrk CPU"
row() { # label requests/s ratio-to-small ratio-to-same-size server-us wrk-us
    printf '%-18s %11.0f %17s %18s %12s %9s\n' "$@"
}
row "nginx GET 3 KB" "$nginx_small" "1.00" "1.00" "$(median_field 2 "${small_nginx[@]}")" \
    "$(median_field 3 "${small_nginx[@]}")"
row "nginx GET 3 MB" "$nginx_large" "" "1.00" "$(median_field 2 "${large_nginx[@]}")" \
    "$(median_field 3 "${large_nginx[@]}")"
row "server GET 3 KB" "$server_get_small" "$(ratio "$server_get_small" "$nginx_small")" \
    "$(ratio "$server_get_small" "$nginx_small")" "$(median_field 2 "${small_get[@]}")" "$(median_field 3 "${small_get[@]}")"
row "server PUT 3 KB" "$server_put_small" "$(ratio "$server_put_small" "$nginx_small")" "" \
    "$(median_field 2 "${small_put[@]}")" "$(median_field 3 "${small_put[@]}")"
row "server GET 3 MB" "$server_get_large" "" "$(ratio "$server_get_large" "$nginx_large")" \
    "$(median_field 2 "${large_get[@]}")" "$(median_field 3 "${large_get[@]}")"
row "server PUT 3 MB" "$server_put_large" "" "$(ratio "$server_put_large" "$nginx_large")" \
    "$(field "$server_put_large_run" 2)" "$(field "$server_put_large_run" 3)"

verdict=met
for rate in "$server_get_small" "$server_put_small"; do
    awk -v a="$rate" -v b="$nginx_small" 'BEGIN { exit !(a >= 0.9 * b) }' || verdict="NOT met"
done
echo "target (small GET and PUT >= 0.9 x nginx small GET): $verdict"
verdict=met
awk -v a="$server_get_large" -v b="$nginx_large" 'BEGIN { exit !(a >= 0.7 * b) }' || verdict="NOT met"
echo "target (3 MB GET >= 0.7 x nginx 3 MB GET): $verdict"

# --- memory over 10,000 requests -------------------------------------------------------------------

# A fresh server; every wrk thread makes its share of the requests and then stops.
memory_run() { # name script url [script arguments...]
    local marker="$work/markers-$1" lua=$2 target=$3
    shift 3
    mkdir -p "$marker"
    "${client_env[@]}" wrk -t "$threads" -c "$connections" -d 300s --timeout 30s -H "Connection: close" -s "$lua" "$target" -- \
        "$@" $((memory_requests / threads)) "$marker" >"$work/wrk-memory.out" 2>&1 &
    local wrk_pid=$! waited=0
    while [[ $(find "$marker" -name 'done-*' | wc -l) -lt $threads ]] && kill -0 "$wrk_pid" 2>/dev/null \
        && [[ $waited -lt 3000 ]]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -INT "$wrk_pid" 2>/dev/null || true
    wait "$wrk_pid" 2>/dev/null || true
    awk '/requests in/ {print $1}' "$work/wrk-memory.out"
}

start_server
url="https://127.0.0.1:$server_port/v1/vaults"
put_blob memory-get "$work/small.b64"
rss_start=$(rss_kib "$server_pid")
made_1=$(memory_run put "$work/put.lua" "$url/x" "$work/small.b64" memory "$token")
rss_1=$(rss_kib "$server_pid")
made_2=$(memory_run get "$work/get.lua" "$url/memory-get" "$token")
rss_2=$(rss_kib "$server_pid")
stop_server

echo
echo "memory (VmRSS of vellumor-server):"
echo "  fresh server, before:                $((rss_start / 1024)) MiB"
echo "  after ${made_1:-?} PUTs of 3 KB:           $((rss_1 / 1024)) MiB"
echo "  after ${made_2:-?} GETs of 3 KB more:      $((rss_2 / 1024)) MiB"
echo "  right after the throughput runs above (with 3 MB blobs): $((rss_after_runs / 1024)) MiB," \
    "$settle_seconds s later: $((rss_settled / 1024)) MiB ($rss_settled_parts)"
verdict=met
((rss_settled < 64 * 1024)) || verdict="NOT met"
echo "target (memory under 64 MiB within 5 s after the 3 MB runs): $verdict"
