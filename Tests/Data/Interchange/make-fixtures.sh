#!/bin/bash
# Regenerates the KeePass fixtures of the import tests with tools no one here wrote: keepassxc-cli
# (KeePass 3.1 files with AES-KDF, its default; key files) and pykeepass (KeePass 4 files with a
# chosen cipher and Argon2 variant). The passwords are the ones the tests use. Needs the Debian
# packages keepassxc and python3-pykeepass; the tests only read the files it leaves here.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Content: Chinese text, notes with line breaks, a one-time-code secret, a group, a recycle bin.
fill() { # database, then the options that open it, then the line that gives its password
    local db=$1 unlock=$2 answer=$3 trash=$4
    printf '%s' "$answer" | keepassxc-cli mkdir -q $unlock "$db" Internet
    printf '%s%s\n' "$answer" '密码-Ü-1234' | keepassxc-cli add -q $unlock -p -u '张三' \
        --url https://bank.example.cn --notes $'第一行\n第二行\nthird line' "$db" '网上银行'
    printf '%s%s\n' "$answer" 'mail-secret' | keepassxc-cli add -q $unlock -p -u me@example.com \
        --url https://mail.example.com "$db" Internet/Mail
    # Moving an entry to the recycle bin records its previous group, which only format 4.1 can hold:
    # the 3.1 files go without.
    if [ "$trash" = trash ]; then
        printf '%s%s\n' "$answer" 'old-secret' | keepassxc-cli add -q $unlock -p -u old "$db" 'Old account'
        printf '%s' "$answer" | keepassxc-cli rm -q $unlock "$db" 'Old account'
    fi
    # keepassxc-cli sets no custom attributes; its own XML export and import carry the "otp" field.
    printf '%s' "$answer" | keepassxc-cli export -q $unlock "$db" > "$work/export.xml"
    /usr/bin/python3 - "$work/export.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
for entry in tree.getroot().iter('Entry'):
    if entry.findtext("String[Key='Title']/Value") == 'Mail':
        s = ET.SubElement(entry, 'String')
        ET.SubElement(s, 'Key').text = 'otp'
        ET.SubElement(s, 'Value').text = 'otpauth://totp/Mail:me@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Mail'
tree.write(sys.argv[1], encoding='utf-8', xml_declaration=True)
PY
}

make31() { # output, keepassxc-cli db-create options, the options that open it, password lines
    local out=$1 create=$2 unlock=$3 answer=$4 twice=$5 trash=${6:-}
    rm -f "$out"
    printf '%s' "$twice" | keepassxc-cli db-create -q $create -t 100 "$out"
    fill "$out" "$unlock" "$answer" "$trash"
}

rm -f keyfile.keyx
make31 "$work/with-trash.kdbx" "-p" "" $'kx-密码-31\n' $'kx-密码-31\nkx-密码-31\n' trash
cp "$work/export.xml" keepass2-export.xml
make31 kdbx31-aeskdf.kdbx "-p" "" $'kx-密码-31\n' $'kx-密码-31\nkx-密码-31\n'
make31 kdbx31-keyfile-only.kdbx "--set-key-file keyfile.keyx" "-k keyfile.keyx --no-password" "" ""
make31 kdbx31-password-keyfile.kdbx "-p --set-key-file keyfile.keyx" "-k keyfile.keyx" $'pw+key\n' $'pw+key\npw+key\n'
# keepassxc-cli writes 3.1 unless the content needs 4 (the "otp" field of the XML does).
rm -f kdbx4-aeskdf.kdbx
printf 'pw+key\npw+key\n' | keepassxc-cli import -q -p -t 100 keepass2-export.xml kdbx4-aeskdf.kdbx
printf 'pw+key\n' | keepassxc-cli export -q -f csv kdbx4-aeskdf.kdbx > keepassxc-export.csv

/usr/bin/python3 make-kdbx4.py kdbx4-argon2id-chacha20.kdbx 'pw-测试' chacha20 argon2id
/usr/bin/python3 make-kdbx4.py kdbx4-argon2d-aes.kdbx 'pw-测试' aes256 argon2
