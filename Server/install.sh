#!/usr/bin/env bash
# Sets up vellumor-server for the current user:
#   - finds the server binary: VELLUMOR_SERVER_BIN; else, run from an installed package
#     (<prefix>/share/vellumor/server/install.sh), the installed <prefix>/bin/vellumor-server; else, run from
#     the source tree, builds Server/ with CMake, else takes an existing build or one on PATH;
#   - creates ~/.vellumor-server (mode 0700) with config.json (a 256-bit random token, mode 0600) and a
#     self-signed ECDSA P-256 certificate (cert.pem) for 127.0.0.1, ::1, localhost, the host name and
#     the LAN addresses, with its key (key.pem, mode 0600);
#   - installs and starts a systemd user service where the user's session runs systemd, otherwise
#     prints the command that starts the server;
#   - prints the addresses, the token and the certificate's SHA-256 fingerprint for pairing.
# Running it again keeps the token and the certificate; --reset makes new ones (the stored vaults stay).
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: install.sh [--reset] [--no-service]
  --reset       make a new token and a new certificate (stored vaults are kept)
  --no-service  do not install a systemd user service; print the command that starts the server
environment:
  VELLUMOR_SERVER_BIN  a vellumor-server binary to use instead of building one
USAGE
}

reset=0
service=1
for argument in "$@"; do
    case "$argument" in
        --reset) reset=1 ;;
        --no-service) service=0 ;;
        -h | --help) usage; exit 0 ;;
        *) echo "install.sh: unknown argument: $argument" >&2; usage >&2; exit 2 ;;
    esac
done

die() {
    echo "install.sh: $*" >&2
    exit 1
}

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$script_dir/.." && pwd)
# Installed, this script lives in <prefix>/share/vellumor/server and the server in <prefix>/bin; the
# source tree has the server's CMakeLists.txt beside the script instead.
installed_server=
if [[ ! -f "$script_dir/CMakeLists.txt" && -x "$script_dir/../../../bin/vellumor-server" ]]; then
    installed_server=$(cd "$script_dir/../../../bin" && pwd)/vellumor-server
fi
home_dir=${HOME:?HOME is not set}
server_home="$home_dir/.vellumor-server"
default_port=8484

command -v openssl >/dev/null 2>&1 || die "the openssl command is missing (Debian: sudo apt-get install openssl)"

# --- the server binary -------------------------------------------------------------------------------

can_build() {
    command -v cmake >/dev/null 2>&1 && command -v c++ >/dev/null 2>&1 \
        && printf '#include <boost/beast/version.hpp>\n' | c++ -x c++ -E - >/dev/null 2>&1
}

find_server_binary() {
    if [[ -n "${VELLUMOR_SERVER_BIN:-}" ]]; then
        [[ -x "$VELLUMOR_SERVER_BIN" ]] || die "VELLUMOR_SERVER_BIN is not an executable file: $VELLUMOR_SERVER_BIN"
        server_bin=$VELLUMOR_SERVER_BIN
        return
    fi
    if [[ -n "$installed_server" ]]; then
        server_bin=$installed_server
        return
    fi
    if can_build; then
        local build_dir="$repo_dir/build-server"
        echo "Building vellumor-server in $build_dir ..."
        local generator=()
        command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
        if [[ -f "$build_dir/CMakeCache.txt" ]]; then
            generator=()
        fi
        cmake -S "$script_dir" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null \
            || die "configuring the server build failed"
        cmake --build "$build_dir" --parallel >/dev/null || die "building the server failed"
        server_bin="$build_dir/vellumor-server"
        return
    fi
    local candidate
    for candidate in "$repo_dir/build-server/vellumor-server" "$repo_dir/build-release/Server/vellumor-server" \
        "$repo_dir/build/Server/vellumor-server" "$(command -v vellumor-server 2>/dev/null || true)"; do
        if [[ -n "$candidate" && -x "$candidate" ]]; then
            server_bin=$candidate
            return
        fi
    done
    die "no vellumor-server binary found and it cannot be built here; install the build tools
  (Debian: sudo apt-get install build-essential cmake ninja-build libboost1.81-dev \\
           libsqlite3-dev libssl-dev nlohmann-json3-dev libjemalloc-dev)
  or set VELLUMOR_SERVER_BIN to a built binary"
}

server_bin=
find_server_binary
server_bin=$(cd "$(dirname "$server_bin")" && pwd)/$(basename "$server_bin")
"$server_bin" --help >/dev/null 2>&1 || die "$server_bin does not run"

# --- the folder, token and certificate ---------------------------------------------------------------

umask 077
mkdir -p "$server_home"
chmod 700 "$server_home"
config="$server_home/config.json"
cert="$server_home/cert.pem"
key="$server_home/key.pem"

# The value of the string member "token" of config.json, if it is one the server accepts.
read_token() {
    [[ -f "$config" ]] || return 0
    local token
    token=$(sed -n 's/.*"token"[[:space:]]*:[[:space:]]*"\([^"\\]*\)".*/\1/p' "$config" | head -n 1)
    if [[ ${#token} -ge 16 && "$token" =~ ^[!-~]+$ ]]; then
        printf '%s' "$token"
    fi
}

read_port() {
    local port=
    [[ -f "$config" ]] && port=$(sed -n 's/.*"port"[[:space:]]*:[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$config" | head -n 1)
    printf '%s' "${port:-$default_port}"
}

write_new_config() {
    local token=$1 port=$2 temporary
    temporary=$(mktemp "$server_home/.config.json.XXXXXX")
    printf '{"token":"%s","port":%s}\n' "$token" "$port" >"$temporary"
    chmod 600 "$temporary"
    mv -f "$temporary" "$config"
}

token=$(read_token)
if [[ $reset -eq 1 || -z "$token" ]]; then
    new_token=$(openssl rand -hex 32)
    [[ "$new_token" =~ ^[0-9a-f]{64}$ ]] || die "openssl rand did not give 32 random bytes"
    if [[ -n "$token" ]]; then
        # Only the token changes; the other settings stay.
        contents=$(<"$config")
        temporary=$(mktemp "$server_home/.config.json.XXXXXX")
        printf '%s\n' "${contents/"\"$token\""/"\"$new_token\""}" >"$temporary"
        chmod 600 "$temporary"
        mv -f "$temporary" "$config"
        echo "Made a new token."
    else
        if [[ -e "$config" ]]; then
            cp -p "$config" "$config.bak"
            echo "config.json had no usable token; wrote a new one (the old file is config.json.bak)."
        fi
        write_new_config "$new_token" "$(read_port)"
    fi
    token=$new_token
fi
chmod 600 "$config"
[[ "$(read_token)" == "$token" ]] || die "could not write the token to $config"

# The certificate's names: loopback, the host name and every LAN address.
certificate_names() {
    local names="IP:127.0.0.1,IP:::1,DNS:localhost" host address addresses
    for host in "$(hostname 2>/dev/null || true)" "$(hostname -f 2>/dev/null || true)"; do
        if [[ "$host" =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ && ",$names," != *",DNS:$host,"* ]]; then
            names+=",DNS:$host"
            [[ "$host" != *.* ]] && names+=",DNS:$host.local"
        fi
    done
    addresses=$(lan_addresses)
    for address in $addresses; do
        names+=",IP:$address"
    done
    printf '%s' "$names"
}

# Global IPv4 and IPv6 addresses of this machine, one per line, IPv4 first.
lan_addresses() {
    local list
    list=$(hostname -I 2>/dev/null || true)
    if [[ -z "${list// /}" ]] && command -v ip >/dev/null 2>&1; then
        list=$(ip -o addr show scope global 2>/dev/null | awk '{print $4}' | cut -d/ -f1 || true)
    fi
    local address
    for address in $list; do
        case "$address" in
            127.* | ::1 | fe80:* | FE80:*) continue ;;
        esac
        [[ "$address" =~ ^[0-9A-Fa-f:.]+$ ]] || continue
        printf '%s\n' "$address"
    done | awk '!seen[$0]++ { if (index($0, ":")) v6[++n6] = $0; else v4[++n4] = $0 }
                END { for (i = 1; i <= n4; i++) print v4[i]; for (i = 1; i <= n6; i++) print v6[i] }'
}

certificate_matches_key() {
    [[ -s "$cert" && -s "$key" ]] || return 1
    local from_cert from_key
    from_cert=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) || return 1
    from_key=$(openssl pkey -in "$key" -pubout 2>/dev/null) || return 1
    [[ -n "$from_cert" && "$from_cert" == "$from_key" ]]
}

if [[ $reset -eq 1 ]] || ! certificate_matches_key; then
    if [[ $reset -eq 0 && ( -e "$cert" || -e "$key" ) ]]; then
        echo "cert.pem and key.pem do not belong together; making a new certificate."
    fi
    names=$(certificate_names)
    new_key=$(mktemp "$server_home/.key.pem.XXXXXX")
    new_cert=$(mktemp "$server_home/.cert.pem.XXXXXX")
    if ! openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$new_key" -out "$new_cert" -days 3650 -sha256 \
        -subj "/CN=Vellumor sync server" \
        -addext "subjectAltName=$names" \
        -addext "basicConstraints=critical,CA:FALSE" \
        -addext "keyUsage=critical,digitalSignature" \
        -addext "extendedKeyUsage=serverAuth" >/dev/null 2>&1; then
        rm -f "$new_key" "$new_cert"
        die "openssl could not make the certificate"
    fi
    chmod 600 "$new_key" "$new_cert"
    mv -f "$new_key" "$key"
    mv -f "$new_cert" "$cert"
    [[ $reset -eq 1 ]] && echo "Made a new certificate."
fi
chmod 600 "$key" "$cert"

fingerprint=$(openssl x509 -in "$cert" -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1 | tr 'A-F' 'a-f')
[[ "$fingerprint" =~ ^[0-9a-f]{64}$ ]] || die "could not compute the certificate fingerprint"
grouped_fingerprint=$(printf '%s' "$fingerprint" | sed 's/../&:/g; s/:$//')

# --- the service -------------------------------------------------------------------------------------

port=$(read_port)
start_command="\"$server_bin\" --home \"$server_home\""
service_state="not installed"
if [[ $service -eq 1 ]] && command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1; then
    bin_dir="$home_dir/.local/bin"
    unit_dir="${XDG_CONFIG_HOME:-$home_dir/.config}/systemd/user"
    mkdir -p "$bin_dir" "$unit_dir"
    installed_bin="$bin_dir/vellumor-server"
    if [[ "$server_bin" == "$installed_server" ]]; then
        # The package's server stays where the package manager keeps it up to date.
        installed_bin=$server_bin
    elif [[ "$server_bin" != "$installed_bin" ]]; then
        install -m 0755 "$server_bin" "$installed_bin.new"
        mv -f "$installed_bin.new" "$installed_bin"
    fi
    unit=$(<"$script_dir/vellumor-server.service.in")
    unit=${unit//@SERVER_BIN@/${installed_bin//%/%%}}
    unit=${unit//@SERVER_HOME@/${server_home//%/%%}}
    (umask 022 && printf '%s\n' "$unit" >"$unit_dir/vellumor-server.service")
    systemctl --user daemon-reload
    systemctl --user enable vellumor-server.service >/dev/null 2>&1 || true
    if systemctl --user restart vellumor-server.service && sleep 1 \
        && systemctl --user is-active --quiet vellumor-server.service; then
        service_state="running as the systemd user service vellumor-server"
    else
        service_state="the systemd user service did not start; see: journalctl --user -u vellumor-server"
    fi
    start_command="systemctl --user restart vellumor-server"
fi

lan_address=$(lan_addresses | head -n 1)
if [[ -z "$lan_address" ]]; then
    lan_url="(no LAN address found)"
elif [[ "$lan_address" == *:* ]]; then
    lan_url="https://[$lan_address]:$port"
else
    lan_url="https://$lan_address:$port"
fi

cat <<SUMMARY

Vellumor sync server set up in $server_home
  Address on this computer:  https://127.0.0.1:$port
  Address on the network:    $lan_url
  Token:                     $token
  Certificate SHA-256:       $fingerprint
                             $grouped_fingerprint
SUMMARY
if [[ "$service_state" == "not installed" ]]; then
    echo "Start the server with:"
    echo "  $start_command"
else
    echo "Server: $service_state"
    echo "  (to keep it running while you are logged out: loginctl enable-linger \"\$USER\")"
fi
