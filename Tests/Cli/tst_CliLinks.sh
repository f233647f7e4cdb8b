#!/bin/sh
# vellumor-cli must not load the network stack, the secret store or D-Bus: those belong to its sync companion,
# vellumor-cli-sync, which must load the network stack (else this check would pass on a build that links nothing).
# Usage: tst_CliLinks.sh PATH-OF-vellumor-cli PATH-OF-vellumor-cli-sync
set -eu
cli=$1
companion=$2
status=0

cli_libraries=$(ldd "$cli")
for library in libQt6Network libQCoro6Network libsecret-1 libQt6DBus libssl; do
    if printf '%s\n' "$cli_libraries" | grep -q "^[[:space:]]*$library\."; then
        echo "FAIL: vellumor-cli loads $library"
        status=1
    fi
done

companion_libraries=$(ldd "$companion")
if ! printf '%s\n' "$companion_libraries" | grep -q "^[[:space:]]*libQt6Network\."; then
    echo "FAIL: vellumor-cli-sync does not load libQt6Network"
    status=1
fi

[ "$status" -eq 0 ] && echo "PASS: vellumor-cli loads no network, secret store or D-Bus library"
exit "$status"
