/*
 * Pins the text form of a vault blob from both sides: encoding is compared byte for byte with
 * strings built from Qt's own Base64, and decoding is fed a hand-written valid text and edited
 * copies of it. No key or password is involved, so a failure here points at the format and not at
 * the encryption. The tests share only constant fixtures and can run in any order. Functions
 * ending in _data fill a table, and Qt Test runs the function of the same name once per row.
 */
#include "Crypto/VaultCrypto.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
// Byte values chosen so that their Base64 text is full of "/" (0xFF...) and "+" (0xFB...).
VaultBlob sampleBlob()
{
    // The last field needs its explicit length of 10, because the bytes contain a NUL at which a
    // plain C string would end.
    return VaultBlob {1,
                      QUuid::fromString(QStringLiteral("0f6b5e57-0d1b-4d48-a1a9-2c7a2b0c9e11")),
                      QByteArray(32, char(0xFF)),
                      600000,
                      QByteArray(60, char(0xFB)),
                      QByteArray("\xff\xfe\x00payload", 10)};
}

// Valid as it stands, with "600000" and each other edited piece occurring once, so that an edit
// changes one thing only.
const char validText[]
    = "{\"formatVersion\":1,\"vaultID\":\"0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\","
      "\"kdfSalt\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\",\"kdfIterations\":600000,"
      "\"wrappedVaultKey\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\","
      "\"payload\":\"cGF5bG9hZA==\"}";

// Returns an edited copy and leaves validText alone. If "from" no longer matches the text exactly,
// the copy stays valid, and a row that expects a refusal then fails.
QByteArray withReplaced(const QByteArray &from, const QByteArray &to)
{
    return QByteArray(validText).replace(from, to);
}
} // namespace

class tst_VaultBlobFormat : public QObject
{
    Q_OBJECT

private slots:
    void writesTheExactForm()
    {
        const QByteArray text = VaultCrypto::encode(sampleBlob());
        // Key order, the upper-case id and the escaped "/" are all part of the form: the id was
        // given in lower case and must still come out in capitals.
        QCOMPARE(text,
                 QByteArray("{\"formatVersion\":1,\"vaultID\":\"0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\",\"kdfSalt\":\"")
                     + QByteArray(32, char(0xFF)).toBase64().replace("/", "\\/")
                     + "\",\"kdfIterations\":600000,\"wrappedVaultKey\":\""
                     + QByteArray(60, char(0xFB)).toBase64().replace("/", "\\/") + "\",\"payload\":\""
                     + QByteArray("\xff\xfe\x00payload", 10).toBase64().replace("/", "\\/") + "\"}");
        // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups
        // and 44 characters, 60 bytes make 20 groups and 80.
        QCOMPARE(QByteArray(32, char(0xFF)).toBase64().size(), 44);
        QCOMPARE(QByteArray(60, char(0xFB)).toBase64().size(), 80);
        QVERIFY(!text.contains(' ') && !text.contains('\n'));
        // Finds a "/" that follows anything but a backslash. The text starts with "{", so no slash
        // can escape the check by having nothing before it.
        QVERIFY(!QRegularExpression(QStringLiteral("[^\\\\]/")).match(QString::fromLatin1(text)).hasMatch());
    }

    // The payload is encoded a block at a time and escaped several characters at once: every length around the
    // block size, and text dense with "/", must come out as plain Base64 with each "/" escaped. The reused buffer
    // held a longer file before, which must not show through.
    void encodesEveryLengthExactly_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // 0 to 4 cover every padding case. 3072 divides by 3 and so ends without padding, its
        // neighbours do not, and 6145 is twice 3072 plus one.
        for (const qsizetype length : {0, 1, 2, 3, 4, 3071, 3072, 3073, 3074, 6145, 100001}) {
            QByteArray random(length, Qt::Uninitialized);
            // A fixed formula instead of real random data gives the same bytes on every run, so a
            // failing length can be repeated.
            for (qsizetype i = 0; i < length; ++i)
                random[i] = char((i * 7919 + length) % 251);
            QTest::addRow("%lld bytes", qlonglong(length)) << random;
            QTest::addRow("%lld bytes of 0xFF", qlonglong(length)) << QByteArray(length, char(0xFF));
        }
    }

    void encodesEveryLengthExactly()
    {
        QFETCH(QByteArray, payload);
        VaultBlob blob = sampleBlob();
        blob.payload = payload;
        const QByteArray expected
            = "{\"formatVersion\":1,\"vaultID\":\"0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\",\"kdfSalt\":\""
            + blob.kdfSalt.toBase64().replace("/", "\\/") + "\",\"kdfIterations\":600000,\"wrappedVaultKey\":\""
            + blob.wrappedVaultKey.toBase64().replace("/", "\\/") + "\",\"payload\":\""
            + payload.toBase64().replace("/", "\\/") + "\"}";
        QCOMPARE(VaultCrypto::encode(blob), expected);
        // Longer than any expected text: 100001 bytes of 0xFF give 133336 Base64 characters,
        // nearly all "/", and so about 267000 once escaped. Leftover "#" characters would
        // therefore show at the end.
        QByteArray reused = QByteArray(300000, '#');
        VaultCrypto::encode(blob, reused);
        QCOMPARE(reused, expected);
        QCOMPARE(VaultCrypto::decode(reused)->payload, payload);
    }

    void roundTripsFieldForField()
    {
        const VaultBlob blob = sampleBlob();
        const auto read = VaultCrypto::decode(VaultCrypto::encode(blob));
        QVERIFY(read);
        QVERIFY(*read == blob);
    }

    void readsPlainSlashesAndIgnoresUnknownKeys()
    {
        // "//8=" stands for the two bytes 0xFF 0xFF. The unknown key holds a nested object and
        // array, so skipping it means skipping a whole value.
        const QByteArray plain = QByteArray(validText).replace("\"payload\":\"cGF5bG9hZA==\"",
                                                               "\"payload\":\"//8=\",\"comment\":{\"a\":[1,2]}");
        const auto read = VaultCrypto::decode(plain);
        QVERIFY(read);
        QCOMPARE(read->payload, QByteArray("\xff\xff", 2));
        QVERIFY(!VaultCrypto::encode(*read).contains("comment"));
    }

    void versionIsCheckedOnUnlockNotOnRead()
    {
        // Reading keeps the number found in the file, which lets unlocking name the unsupported
        // version in its error.
        const auto read = VaultCrypto::decode(withReplaced("\"formatVersion\":1", "\"formatVersion\":2"));
        QVERIFY(read);
        QCOMPARE(read->formatVersion, 2);
    }

    void unreadableTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        // Cuts off the last "=", the closing quote and the brace, leaving an open string.
        QTest::newRow("truncated") << QByteArray(validText).chopped(3);
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10);
        QTest::newRow("array") << QByteArray("[1,2,3]");
        // A parser that recursed for each bracket without a depth limit could run out of stack
        // here.
        QTest::newRow("deeply nested") << QByteArray(200000, '[');
        QTest::newRow("missing payload") << withReplaced(",\"payload\":\"cGF5bG9hZA==\"", "");
        QTest::newRow("iterations as string") << withReplaced("600000", "\"600000\"");
        QTest::newRow("iterations with fraction") << withReplaced("600000", "600000.5");
        QTest::newRow("iterations beyond 64 bits") << withReplaced("600000", "1e30");
        QTest::newRow("version as bool") << withReplaced("\"formatVersion\":1", "\"formatVersion\":true");
        QTest::newRow("salt as number") << withReplaced("\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"", "5");
        QTest::newRow("Base64 without padding") << withReplaced("cGF5bG9hZA==", "cGF5bG9hZA");
        // The doubled backslash leaves a JSON escape in the text, so the JSON is valid and the
        // line break appears only in the string's value.
        QTest::newRow("Base64 with a line break") << withReplaced("cGF5bG9hZA==", "cGF5\\nbG9hZA==");
        QTest::newRow("Base64 with a bad character") << withReplaced("cGF5bG9hZA==", "cGF5bG9h*A==");
        QTest::newRow("Base64 URL alphabet") << withReplaced("cGF5bG9hZA==", "cGF5bG9h_A==");
        // The length is still 12, a multiple of 4, so only the position of the first "=" is wrong.
        QTest::newRow("padding inside") << withReplaced("cGF5bG9hZA==", "cG=5bG9hZA==");
        QTest::newRow("id not a UUID") << withReplaced("0F6B5E57-0D1B", "0F6B5E57-0D1X");
        // QUuid::fromString accepts braces, so its success alone is not enough to accept an id.
        QTest::newRow("id with braces") << withReplaced("\"0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\"",
                                                        "\"{0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11}\"");
        QTest::newRow("many megabytes of garbage") << QByteArray(8 * 1024 * 1024, '{');
    }

    void unreadableTexts()
    {
        QFETCH(QByteArray, text);
        const auto read = VaultCrypto::decode(text);
        QVERIFY(!read);
        QCOMPARE(read.error().code, CryptoError::Code::invalidFormat);
    }
};

QTEST_GUILESS_MAIN(tst_VaultBlobFormat)
#include "tst_VaultBlobFormat.moc"
