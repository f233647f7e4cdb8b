#!/usr/bin/python3
# Writes a KeePass 4 database with pykeepass (an independent implementation of the format), with the
# chosen cipher and Argon2 variant at low cost, so that reading it stays fast.
# Usage: make-kdbx4.py OUT PASSWORD chacha20|aes256 argon2id|argon2
import sys
from datetime import datetime, timezone

from pykeepass import create_database
from pykeepass.kdbx_parsing.kdbx4 import kdf_uuids

out, password, cipher, kdf = sys.argv[1:5]
kp = create_database(out, password=password)
header = kp.kdbx.header.value.dynamic_header
header.cipher_id.data = cipher
header.encryption_iv.data = bytes(range(12 if cipher == 'chacha20' else 16))
parameters = header.kdf_parameters.data.dict
parameters['$UUID'].value = kdf_uuids[kdf]
parameters['M'].value = 1024 * 1024
parameters['I'].value = 2
parameters['P'].value = 1
del kp.kdbx.header['data']  # rebuild the header (and its hash and HMAC) from the changed fields

internet = kp.add_group(kp.root_group, 'Internet')
bank = kp.add_entry(kp.root_group, '网上银行', '张三', '密码-Ü-1234', url='https://bank.example.cn',
                    notes='第一行\n第二行\nthird line')
bank.ctime = datetime(2021, 3, 4, 5, 6, 7, tzinfo=timezone.utc)
bank.mtime = datetime(2022, 8, 9, 10, 11, 12, tzinfo=timezone.utc)
mail = kp.add_entry(internet, 'Mail', 'me@example.com', 'mail-secret', url='https://mail.example.com')
mail.otp = 'otpauth://totp/Mail:me@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Mail'
mail.set_custom_property('PIN', '4321')
old = kp.add_entry(kp.root_group, 'Old account', 'old', 'old-secret')
kp.trash_entry(old)
kp.save()
