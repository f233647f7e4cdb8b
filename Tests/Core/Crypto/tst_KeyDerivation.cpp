/*
 * Checks the key derivation functions against published PBKDF2 and HKDF vectors, and the wrap key
 * against the same two steps composed by hand. The known-answer tests are table driven: a _data
 * slot fills rows, and the slot of the same name without the suffix runs once per row. The
 * remaining tests cover text encoding, refused input and salts, including a random source that
 * fails. No state is shared between tests, so they do not depend on their order.
 */
#include "Crypto/KeyDerivation.h"
#include "Crypto/VaultCrypto.h"
#include "FixedRandomSource.h"

#include <QtTest>

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Both ends are included: range(0x00, 0x0c) gives 13 bytes. The counter is an int because a byte
// counter could never pass 0xff, and the loop up to that value would not end.
QByteArray range(int from, int to)
{
    QByteArray bytes;
    for (int b = from; b <= to; ++b)
        bytes.append(char(b));
    return bytes;
}
} // namespace

// Qt Test finds the tests through the meta-object, so a new one has to be a private slot to run at
// all.
class tst_KeyDerivation : public QObject
{
    Q_OBJECT

private slots:
    // PBKDF2-HMAC-SHA256 vectors: RFC 7914 section 11, and the widely published set for
    // PBKDF2-HMAC-SHA256 that mirrors RFC 6070's SHA-1 cases.
    void pbkdf2KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<uint>("iterations");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("RFC 7914, c=1") << QByteArray("passwd") << QByteArray("salt") << 1u
                                       << hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
        QTest::newRow("RFC 7914, c=80000") << QByteArray("Password") << QByteArray("NaCl") << 80000u
                                           << hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                                  "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
        QTest::newRow("c=1") << QByteArray("password") << QByteArray("salt") << 1u
                             << hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
        QTest::newRow("c=2") << QByteArray("password") << QByteArray("salt") << 2u
                             << hex("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
        QTest::newRow("c=4096") << QByteArray("password") << QByteArray("salt") << 4096u
                                << hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
        // 40 bytes take two SHA-256 blocks of 32, with the second cut to its first 8 bytes.
        QTest::newRow("long inputs, 40 bytes")
            << QByteArray("passwordPASSWORDpassword") << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096u
            << hex("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9");
        // The explicit lengths keep what follows the zero byte; without them the constructor stops
        // there and the inputs become "pass" and "sa".
        QTest::newRow("embedded zero bytes") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096u
                                             << hex("89b69d0516f829893c696226650a8687");
    }

    void pbkdf2KnownAnswers()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(uint, iterations);
        QFETCH(QByteArray, expected);
        // The vector's own length decides how many bytes are requested, so a new row needs no
        // length column.
        const auto key = KeyDerivation::pbkdf2SHA256(QByteArrayView(password), salt, iterations, int(expected.size()));
        QVERIFY(key);
        QCOMPARE(key->toByteArrayUnsafe().toHex(), expected.toHex());
    }

    void passwordsAreTheirExactUtf8Bytes()
    {
        const QByteArray salt("salt");
        // The accented letter is one code point here, two bytes in UTF-8, so the password is 5
        // bytes long.
        const QString nfc = QString::fromUtf8("caf\xC3\xA9");
        const auto fromText = KeyDerivation::pbkdf2SHA256(nfc, salt, 2, 32);
        const auto fromBytes = KeyDerivation::pbkdf2SHA256(QByteArrayView("caf\xC3\xA9"), salt, 2, 32);
        // The same visible word as a plain e plus a combining accent: 6 bytes instead of 5.
        // Normalizing the password before derivation would make the two keys equal and fail this
        // test.
        const auto decomposed = KeyDerivation::pbkdf2SHA256(QString::fromUtf8("cafe\xCC\x81"), salt, 2, 32);
        // Trimming the password would drop this space and give the first key again.
        const auto trailingSpace = KeyDerivation::pbkdf2SHA256(nfc + u' ', salt, 2, 32);
        QVERIFY(fromText && fromBytes && decomposed && trailingSpace);
        QVERIFY(*fromText == *fromBytes);
        QVERIFY(!(*fromText == *decomposed));
        QVERIFY(!(*fromText == *trailingSpace));
    }

    void zeroIterationsFail()
    {
        const auto key = KeyDerivation::pbkdf2SHA256(QStringLiteral("pw"), QByteArray("salt"), 0, 32);
        QVERIFY(!key);
        QCOMPARE(key.error().code, KDFError::Code::derivationFailed);
    }

    // RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
    void hkdfKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("inputKey");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("RFC 5869 A.1") << QByteArray(22, 0x0b) << range(0x00, 0x0c) << range(0xf0, 0xf9)
                                      << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                             "34007208d5b887185865");
        // Each input is 80 bytes, so the salt exceeds the 64-byte HMAC block and is hashed first;
        // the 82 output bytes need three expand rounds (32 + 32 + 18).
        QTest::newRow("RFC 5869 A.2") << range(0x00, 0x4f) << range(0x60, 0xaf) << range(0xb0, 0xff)
                                      << hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                                             "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                                             "cc30c58179ec3e87c14c01d5c1f3434f1d87");
        QTest::newRow("RFC 5869 A.3, empty salt and info")
            << QByteArray(22, 0x0b) << QByteArray() << QByteArray()
            << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }

    void hkdfKnownAnswers()
    {
        QFETCH(QByteArray, inputKey);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, expected);
        const auto okm = KeyDerivation::hkdfSHA256(inputKey, salt, info, int(expected.size()));
        QVERIFY(okm);
        QCOMPARE(okm->toByteArrayUnsafe().toHex(), expected.toHex());
    }

    void keyWrapKeyIsPbkdf2ThenHkdfWithTheWrapLabel()
    {
        const QByteArray salt(32, 's');
        const auto intermediate = KeyDerivation::pbkdf2SHA256(QStringLiteral("hunter2"), salt, 1000, 32);
        // 32 zero bytes are what HKDF-SHA256 uses when no salt is given. The label feeds the
        // result, so changing one character of it changes every wrap key.
        const auto expected
            = KeyDerivation::hkdfSHA256(intermediate->view(), QByteArray(32, '\0'), QByteArray("Vellumor.wrap.v1"), 32);
        const auto wrapKey = KeyDerivation::keyWrapKey(QStringLiteral("hunter2"), salt, 1000);
        QVERIFY(wrapKey && expected);
        QCOMPARE(wrapKey->size(), 32u);
        QVERIFY(*wrapKey == *expected);
        QCOMPARE(VaultCrypto::wrapAADPrefixBytes().size(), 16);
        QCOMPARE(VaultCrypto::payloadAADPrefixBytes().size(), 19);
        // The lengths already differ, so comparing whole prefixes would prove nothing; this shows
        // that the payload prefix does not begin with the wrap prefix.
        QVERIFY(VaultCrypto::wrapAADPrefixBytes() != VaultCrypto::payloadAADPrefixBytes().first(16));
    }

    void randomSalt()
    {
        const auto first = KeyDerivation::randomSalt();
        const auto second = KeyDerivation::randomSalt();
        QVERIFY(first && second);
        QCOMPARE(first->size(), 32);
        QVERIFY(*first != *second);

        // A source that cannot deliver must surface as an error with its own code, not as a salt
        // of unfilled bytes.
        const FixedRandomSource broken;
        const auto failed = KeyDerivation::randomSalt(broken);
        QVERIFY(!failed);
        QCOMPARE(failed.error().code, KDFError::Code::randomSourceFailed);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_KeyDerivation)
#include "tst_KeyDerivation.moc"
