#!/usr/bin/env bash
# usage: tst_InstallAndPackage.sh BUILD_DIR SOURCE_DIR CMAKE CPACK
# 1. `cmake --install` into an unusual prefix: the programs, the desktop entry, the icons, the AppStream
#    metadata and the server's set-up script land where a desktop and install.sh look for them; the
#    entry and the metadata pass desktop-file-validate and appstreamcli validate; vellumor-cli finds
#    its companion there.
# 2. The Debian package made by cpack from the same tree, unpacked with dpkg -x into an empty root:
#    its dependencies, every library its programs need, and the installed vellumor-cli generate,
#    vellumor-server --help and install.sh (which must take the packaged server, not build one).
set -euo pipefail
build=$1 source=$2 cmake=$3 cpack=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check_installed_tree() {
    local root=$1 prefix=$2
    local program
    for program in vellumor vellumor-cli vellumor-cli-sync vellumor-server; do
        [[ -x "$root$prefix/bin/$program" ]] || fail "$prefix/bin/$program is missing"
    done
    local share=$root$prefix/share
    local file
    for file in applications/org.vellumor.Vellumor.desktop metainfo/org.vellumor.Vellumor.metainfo.xml \
        icons/hicolor/scalable/apps/org.vellumor.Vellumor.svg icons/hicolor/22x22/apps/org.vellumor.Vellumor.png \
        icons/hicolor/256x256/apps/org.vellumor.Vellumor.png vellumor/server/install.sh \
        vellumor/server/vellumor-server.service.in; do
        [[ -f "$share/$file" ]] || fail "$prefix/share/$file is missing"
    done
    # Hints are advice only; an error or a warning fails.
    local report
    report=$(desktop-file-validate "$share/applications/org.vellumor.Vellumor.desktop" 2>&1) \
        || fail "desktop-file-validate: $report"
    grep -E 'error|warning' <<<"$report" && fail "desktop-file-validate reported problems"
    report=$(appstreamcli validate --no-net --strict "$share/metainfo/org.vellumor.Vellumor.metainfo.xml" 2>&1) \
        || fail "appstreamcli validate: $report"
    # The window's class is "Vellumor" (the application name), which the entry must name to match it.
    grep -qx 'StartupWMClass=Vellumor' "$share/applications/org.vellumor.Vellumor.desktop" \
        || fail "the desktop entry does not name the window class"
    grep -qx 'Categories=Utility;Security;' "$share/applications/org.vellumor.Vellumor.desktop" \
        || fail "the desktop entry's categories"
    # Each screenshot address names a file kept in Packaging/screenshots/.
    local image
    for image in $(sed -n 's|.*<image>https://[^<]*/screenshots/\([^<]*\)</image>.*|\1|p' \
        "$share/metainfo/org.vellumor.Vellumor.metainfo.xml"); do
        [[ -f "$source/Packaging/screenshots/$image" ]] || fail "no screenshot $image in Packaging/screenshots"
    done
    grep -q '<image>' "$share/metainfo/org.vellumor.Vellumor.metainfo.xml" || fail "the metadata has no screenshot"
}

# --- 1. cmake --install into any prefix ---------------------------------------------------------------
prefix=$work/opt/vellumor
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
check_installed_tree "" "$prefix"
home=$work/home-install
mkdir -p "$home"
# A sync command is the companion's: a missing companion shows as "无法启动"/"找不到" instead of its own answer.
companion=$(HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    "$prefix/bin/vellumor-cli" sync </dev/null 2>&1 || true)
if grep -q 'vellumor-cli-sync' <<<"$companion"; then
    fail "vellumor-cli did not run its installed companion: $companion"
fi

# --- 2. the Debian package ---------------------------------------------------------------------------
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name 'vellumor_*.deb' -print -quit)
[[ -n "$deb" ]] || { cat "$work/cpack.log" >&2; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
# From dpkg-shlibdeps (the libraries) and the run-time list (the QML modules, the platform plugins, fonts).
for needed in libc6 libqt6quick6 libqt6widgets6 libssl3 libsqlite3-0 qml6-module-qtquick-controls \
    qml6-module-qtquick-layouts qt6-qpa-plugins fonts-wqy-microhei fonts-material-design-icons-iconfont; do
    grep -qE "(^|[ ,|])$needed( |,|$)" <<<"$depends" || fail "the package does not depend on $needed: $depends"
done
root=$work/root
dpkg -x "$deb" "$root"
check_installed_tree "$root" /usr
for program in "$root"/usr/bin/*; do
    missing=$(ldd "$program" | grep 'not found' || true)
    [[ -z "$missing" ]] || fail "$(basename "$program") needs libraries that are not there: $missing"
done
# No debug information in the package: the binaries are stripped.
file -L "$root/usr/bin/vellumor" | grep -q 'not stripped' && fail "vellumor is not stripped"

home=$work/home-package
mkdir -p "$home"
password=$(HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    "$root/usr/bin/vellumor-cli" generate --length 24) || fail "the packaged vellumor-cli generate failed"
[[ ${#password} -eq 24 ]] || fail "vellumor-cli generate gave '$password'"
"$root/usr/bin/vellumor-server" --help >"$work/server-help.txt" 2>&1 || fail "vellumor-server --help failed"
grep -q -- '--home' "$work/server-help.txt" || fail "vellumor-server --help: $(cat "$work/server-help.txt")"
setup=$(HOME=$home PATH=/usr/bin:/bin "$root/usr/share/vellumor/server/install.sh" --no-service 2>&1) \
    || fail "the packaged install.sh failed: $setup"
grep -qF "\"$root/usr/bin/vellumor-server\" --home \"$home/.vellumor-server\"" <<<"$setup" \
    || fail "the packaged install.sh did not use the packaged server: $setup"
grep -q 'Building' <<<"$setup" && fail "the packaged install.sh built a server"
[[ -f "$home/.vellumor-server/config.json" && -f "$home/.vellumor-server/cert.pem" ]] \
    || fail "the packaged install.sh left no config.json and cert.pem"

# Errors fail; warnings (no manual pages, the first changelog closing no bug) are left as advice.
errors=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep '^E:' || true)
[[ -z "$errors" ]] || fail "lintian: $errors"

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed and packaged: all checks passed ($(basename "$deb"), $(du -k "$deb" | cut -f1) KiB)"
