#include "Interchange/KdbxCrypto.h"

#include <QtTest>

// The inner stream cipher that is our own, and the key file formats.
class tst_KdbxCrypto : public QObject
{
    Q_OBJECT

private slots:
    void chacha20InnerStreamMatchesOpenSsl();
    void keyFileFormats_data();
    void keyFileFormats();
};

// Salsa20 has no OpenSSL counterpart; it is checked by the KeePass 3.1 files of tst_EntryImport,
// whose protected passwords only read right when its key stream is.
void tst_KdbxCrypto::chacha20InnerStreamMatchesOpenSsl()
{
    // The inner stream's ChaCha20 is our own; taken in uneven pieces over several blocks, as protected
    // values are, it must give OpenSSL's key stream for the key and nonce of SHA-512(stream key).
    const QByteArray streamKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray hash = KdbxCrypto::sha512(streamKey);
    const QByteArray zeros(300, '\0');
    const auto reference = KdbxCrypto::chacha20(hash.first(32), hash.sliced(32, 12), zeros);
    QVERIFY(reference.has_value());
    KdbxCrypto::InnerStream stream(KdbxCrypto::InnerStream::Kind::chacha20, streamKey);
    QByteArray ours = stream.apply(zeros.first(7));
    ours += stream.apply(zeros.sliced(7, 100));
    ours += stream.apply(zeros.sliced(107));
    QCOMPARE(ours.toHex(), reference->toHex());
}

void tst_KdbxCrypto::keyFileFormats_data()
{
    QTest::addColumn<QByteArray>("keyFile");
    QTest::addColumn<QByteArray>("expectedKey");
    const QByteArray key = QByteArray::fromHex("52296f29c8eb7aa9de5c6f5ae0be262b1b7997cb0b3b3d86e906ef63c858b545");
    QTest::newRow("XML 1.0") << ("<?xml version=\"1.0\"?><KeyFile><Meta><Version>1.00</Version></Meta><Key><Data>"
                                 + key.toBase64() + "</Data></Key></KeyFile>")
                             << key;
    QTest::newRow("XML 2.0 with hash") << QByteArray(
        "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data Hash=\"875D99E8\">\n"
        "52296F29 C8EB7AA9 DE5C6F5A E0BE262B\n1B7997CB 0B3B3D86 E906EF63 C858B545\n</Data></Key></KeyFile>")
                                       << key;
    QTest::newRow("32 raw bytes") << key << key;
    QTest::newRow("64 hexadecimal digits") << key.toHex() << key;
    QTest::newRow("any other file is hashed")
        << QByteArray("just some text\n") << KdbxCrypto::sha256("just some text\n");
    QTest::newRow("64 characters that are not hex are hashed")
        << QByteArray(64, 'z') << KdbxCrypto::sha256(QByteArray(64, 'z'));
}

void tst_KdbxCrypto::keyFileFormats()
{
    QFETCH(QByteArray, keyFile);
    QFETCH(QByteArray, expectedKey);
    const auto key = KdbxCrypto::keyFileKey(keyFile);
    QVERIFY(key.has_value());
    QCOMPARE(key->view().toByteArray().toHex(), expectedKey.toHex());
}

QTEST_GUILESS_MAIN(tst_KdbxCrypto)
#include "tst_KdbxCrypto.moc"
