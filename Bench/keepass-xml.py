#!/usr/bin/env python3
"""Writes a KeePass 2 XML file with N generated entries to standard output, for
`keepassxc-cli import`: the same entries then go into both vaults of a benchmark.

    keepass-xml.py N
"""
import base64
import random
import sys
import uuid
from xml.sax.saxutils import escape

count = int(sys.argv[1])
rng = random.Random(20250615)  # the same vault on every run
services = ["GitHub", "Gmail", "微信", "中国银行", "Steam", "Café Rouge", "Amazon", "支付宝", "Dropbox"]


def string(key, value, protected=False):
    attr = ' ProtectInMemory="True"' if protected else ""
    return f"<String><Key>{key}</Key><Value{attr}>{escape(value)}</Value></String>"


def uuid_text():
    return base64.b64encode(uuid.UUID(int=rng.getrandbits(128), version=4).bytes).decode()


out = sys.stdout
out.write('<?xml version="1.0" encoding="utf-8" standalone="yes"?>\n<KeePassFile><Meta>'
          "<Generator>bench</Generator><DatabaseName>bench</DatabaseName></Meta><Root><Group>"
          f"<UUID>{uuid_text()}</UUID><Name>Root</Name>\n")
for i in range(count):
    fields = [
        string("Title", f"{rng.choice(services)} {i}"),
        string("UserName", f"user.{rng.randrange(5000)}@example.com"),
        string("Password", f"xK9#mP2$vL7&qR4!{i}", protected=True),
        string("URL", f"https://login.site{i}.example.com/"),
        string("Notes", "Recovery codes are in the safe." if i % 3 == 0 else ""),
    ]
    if i % 5 == 0:
        fields.append(string("otp", "otpauth://totp/bench?secret=JBSWY3DPEHPK3PXP", protected=True))
    out.write(f"<Entry><UUID>{uuid_text()}</UUID>{''.join(fields)}</Entry>\n")
out.write("</Group></Root></KeePassFile>\n")
