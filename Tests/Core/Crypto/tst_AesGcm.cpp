/*
 * Checks AES-GCM sealing and opening against published vectors, then checks that altered or
 * malformed input is refused. Sealing normally picks a fresh nonce, so the vector test passes in a
 * source that returns the vector's nonce, which makes the output repeatable. Both operations give
 * back an optional, and the refusal tests expect it to be empty.
 */
#include "Crypto/AesGcm.h"
#include "FixedRandomSource.h"

#include <QtTest>

// AES-256-GCM vectors with 96-bit IVs: test cases 13, 14 and 16 of McGrew and Viega,
// "The Galois/Counter Mode of Operation", as used in NIST's GCM validation.
class tst_AesGcm : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("ciphertextAndTag");
        // With no plaintext the expected value is the 16-byte tag alone.
        QTest::newRow("case 13: empty") << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray() << QByteArray()
                                        << QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("case 14: one zero block")
            << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray(16, 0) << QByteArray()
            << QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
        const QByteArray key = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        QTest::newRow("case 16: with associated data")
            << key << QByteArray::fromHex("cafebabefacedbaddecaf888")
            << QByteArray::fromHex(
                   "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
                   "49a6b525b16aedf5aa0de657ba637b39")
            << QByteArray::fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
            << QByteArray::fromHex(
                   "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
                   "56828838c5f61e6393ba7a0abcc9f662"
                   "76fc6ece0f4e1768cddf8853bb2d551b");
    }

    void knownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, ciphertextAndTag);
        const SecureBytes secret(key);
        const FixedRandomSource pinnedNonce(nonce);
        const auto box = AesGcm::seal(secret, plaintext, aad, pinnedNonce);
        QVERIFY(box);
        // A sealed box is the nonce, then the ciphertext, then the tag. Case 13 therefore gives 12
        // + 0 + 16 = 28 bytes.
        QCOMPARE(box->toHex(), (nonce + ciphertextAndTag).toHex());

        const auto opened = AesGcm::open(secret, *box, aad);
        QVERIFY(opened);
        QCOMPARE(opened->toByteArrayUnsafe(), plaintext);
    }

    void tamperingIsDetected_data()
    {
        QTest::addColumn<int>("flipAt"); // -1: change the associated data instead
        QTest::newRow("nonce") << 0;
        QTest::newRow("ciphertext") << 12;
        // The five bytes of "hello" put the ciphertext at 12 to 16 and the tag at 17 to 32, so
        // this offset, 32, is the box's last byte. A comparison that stopped short of the full tag
        // would miss the change.
        QTest::newRow("tag") << 12 + 5 + 15;
        QTest::newRow("associated data") << -1;
    }

    void tamperingIsDetected()
    {
        QFETCH(int, flipAt);
        const SecureBytes key(QByteArray(32, 'k'));
        QByteArray aad("label+id");
        auto box = AesGcm::seal(key, QByteArray("hello"), aad, RandomSource::system());
        QVERIFY(box);
        // Flipping a single bit is the smallest possible change, and it must be enough to make
        // opening fail.
        if (flipAt >= 0)
            (*box)[flipAt] = char((*box)[flipAt] ^ 0x01);
        else
            aad[0] = 'L';
        QVERIFY(!AesGcm::open(key, *box, aad));
    }

    void malformedInputsAreRefused()
    {
        const SecureBytes key(QByteArray(32, 'k'));
        // One byte short of the 28 that a nonce and a tag need even without any ciphertext.
        QVERIFY(!AesGcm::open(key, QByteArray(27, 'x'), {}));
        // The box is long enough here, so the 16-byte key is the reason for refusal: AES-256 needs
        // 32 bytes.
        QVERIFY(!AesGcm::open(SecureBytes(QByteArray(16, 'k')), QByteArray(40, 'x'), {}));
        // Constructed without bytes, this source has no nonce to give, and seal must then return
        // nothing.
        const FixedRandomSource broken;
        QVERIFY(!AesGcm::seal(key, QByteArray("x"), {}, broken));
    }
};

QTEST_GUILESS_MAIN(tst_AesGcm)
#include "tst_AesGcm.moc"
