/*
 * Checks the vault encryption end to end: creating, unlocking, re-sealing and re-wrapping a vault,
 * and refusing damaged input. A password yields a wrap key, the wrap key opens the vault key, and
 * the vault key opens the JSON payload, so the error a test expects depends on which of these
 * stages breaks. Qt Test runs initTestCase once before the tests, and fills a test's table from
 * the slot of the same name ending in _data. The two vaults built there are shared, so tests copy
 * a blob or vault before changing it. A second decoder, written directly on OpenSSL, pins the file
 * format from outside.
 */
#include "Crypto/AesGcm.h"
#include "Crypto/VaultCrypto.h"
#include "FixedRandomSource.h"
#include "Models/UuidText.h"
#include "TestEntries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/hmac.h>

// Lets CryptoError be stored as a test-data column, which refusedBeforeDerivation needs; the
// tables that expect just a code pass it as an int instead.
Q_DECLARE_METATYPE(CryptoError)

namespace {
// Both shared vaults use this password, so a payload swapped between them is refused for its
// vault, not for its password.
const QString password = QStringLiteral("correct horse");

// Opens a vault file with nothing of ours but the file's bytes: raw OpenSSL and Qt's JSON reader.
// It stands for any other implementation of the same published primitives.
QByteArray openIndependently(const QByteArray &file, const QByteArray &passwordBytes)
{
    const QJsonObject blob = QJsonDocument::fromJson(file).object();
    const QByteArray salt = QByteArray::fromBase64(blob[u"kdfSalt"].toString().toLatin1());
    const QByteArray wrapped = QByteArray::fromBase64(blob[u"wrappedVaultKey"].toString().toLatin1());
    const QByteArray sealed = QByteArray::fromBase64(blob[u"payload"].toString().toLatin1());
    // The associated data uses the 16 raw bytes of the UUID in RFC 4122 order, not its text form,
    // so a different spelling of the same identifier in the JSON would not matter.
    const QByteArray id = QUuid::fromString(blob[u"vaultID"].toString()).toRfc4122();

    unsigned char intermediate[32];
    PKCS5_PBKDF2_HMAC(passwordBytes.constData(), int(passwordBytes.size()),
                      reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                      blob[u"kdfIterations"].toInt(), EVP_sha256(), 32, intermediate);
    // HKDF by hand (RFC 5869): PRK = HMAC(zeros, IKM); OKM = HMAC(PRK, info || 0x01).
    unsigned char zeros[32] = {};
    unsigned char prk[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), zeros, 32, intermediate, 32, prk, &length);
    // The trailing byte is HKDF's block counter. One SHA-256 block is 32 bytes, exactly the
    // AES-256 key length, so the expansion stops after the first block.
    const QByteArray info = QByteArray("Vellumor.wrap.v1") + char(1);
    unsigned char wrapKey[32];
    HMAC(EVP_sha256(), prk, 32, reinterpret_cast<const unsigned char *>(info.constData()), size_t(info.size()), wrapKey,
         &length);

    // A box is a 12-byte nonce, the ciphertext and a 16-byte tag, so the plaintext is 28 bytes
    // shorter than the box. A failed tag check gives an empty array, which looks the same as an
    // authentic empty plaintext.
    auto open = [](const unsigned char *key, const QByteArray &box, const QByteArray &aad) {
        EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
        QByteArray out(box.size() - 28, '\0');
        int written = 0;
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key,
                           reinterpret_cast<const unsigned char *>(box.constData()));
        // A null output pointer marks this input as associated data. It has to be fed in before
        // the ciphertext.
        EVP_DecryptUpdate(context, nullptr, &written, reinterpret_cast<const unsigned char *>(aad.constData()),
                          int(aad.size()));
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &written,
                          reinterpret_cast<const unsigned char *>(box.constData()) + 12, int(out.size()));
        QByteArray tag = box.right(16);
        // The tag must be set before the final call, which does the comparison. Until that call
        // succeeds, the bytes in out are unauthenticated, so they are not returned earlier.
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
        const bool ok = EVP_DecryptFinal_ex(context, nullptr, &written) == 1;
        EVP_CIPHER_CTX_free(context);
        return ok ? out : QByteArray();
    };
    const QByteArray vaultKey = open(wrapKey, wrapped, QByteArray("Vellumor.wrap.v1") + id);
    // A wrong password fails the tag check and leaves an empty key here. Stopping now also keeps
    // the next step from reading 32 key bytes out of a shorter array.
    if (vaultKey.size() != 32)
        return {};
    return open(reinterpret_cast<const unsigned char *>(vaultKey.constData()), sealed,
                QByteArray("Vellumor.payload.v1") + id);
}

// Ends the whole run on failure, since the tests have nothing to work on without a vault. QVERIFY
// cannot be used here because it expands to a plain return, which a function with a result does
// not allow.
VaultCrypto::UnlockedVault createVault(const QList<VaultEntry> &entries = {}, const QString &pw = password)
{
    auto vault = VaultCrypto::create(pw, entries, QStringLiteral("Test Mac"));
    if (!vault)
        qFatal("vault creation failed");
    return std::move(*vault);
}
} // namespace

class tst_VaultCrypto : public QObject
{
    Q_OBJECT

private slots:
    // Creating a vault costs a full 600000-round derivation, so these two are made once and
    // reused.
    void initTestCase()
    {
        m_vault = createVault({TestEntries::make(QStringLiteral("GitHub"))});
        m_other = createVault({TestEntries::make(QStringLiteral("Other"))});
    }

    void createThenUnlockWithTheRightPassword()
    {
        const VaultBlob &blob = m_vault.blob;
        QCOMPARE(blob.formatVersion, 1);
        QCOMPARE(blob.kdfIterations, 600000);
        QCOMPARE(blob.kdfSalt.size(), 32);
        // 60 bytes are the 12-byte nonce, the 32-byte vault key and the 16-byte tag.
        QCOMPARE(blob.wrappedVaultKey.size(), 60);
        QCOMPARE(blob.vaultID, m_vault.vaultID);
        QCOMPARE(blob.vaultID.version(), QUuid::Random);
        QCOMPARE(m_vault.payload.revision, 1);
        QCOMPARE(m_vault.payload.lastModifiedDevice, QStringLiteral("Test Mac"));

        const auto unlocked = VaultCrypto::unlock(blob, password);
        QVERIFY(unlocked);
        QVERIFY(unlocked->vaultKey == m_vault.vaultKey);
        QCOMPARE(unlocked->payload.entries.size(), 1);
        QCOMPARE(unlocked->payload.entries[0].title, QStringLiteral("GitHub"));
    }

    // A changed label, box layout or derivation step could still round-trip through create and
    // unlock, because both would change together. It would fail here, where the steps are spelled
    // out separately.
    void anIndependentImplementationOpensTheFile()
    {
        const QByteArray plaintext = openIndependently(VaultCrypto::encode(m_vault.blob), password.toUtf8());
        const QJsonObject payload = QJsonDocument::fromJson(plaintext).object();
        QCOMPARE(payload[u"revision"].toInt(), 1);
        QCOMPARE(payload[u"entries"].toArray().at(0).toObject()[u"title"].toString(), QStringLiteral("GitHub"));
        QVERIFY(openIndependently(VaultCrypto::encode(m_vault.blob), "wrong").isEmpty());
    }

    void unlockFailures_data()
    {
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<int>("expected");
        QTest::newRow("wrong password") << QStringLiteral("correct hors") << int(CryptoError::Code::wrongPassword);
        QTest::newRow("trailing space") << password + u' ' << int(CryptoError::Code::wrongPassword);
        // An empty password gets the same answer as any other wrong one, not an error of its own.
        QTest::newRow("empty") << QString() << int(CryptoError::Code::wrongPassword);
    }

    void unlockFailures()
    {
        QFETCH(QString, attempt);
        QFETCH(int, expected);
        const auto result = VaultCrypto::unlock(m_vault.blob, attempt);
        QVERIFY(!result);
        QCOMPARE(int(result.error().code), expected);
    }

    // Both spellings display as the same word, but one ends in the single code point U+00E9 (5
    // bytes of UTF-8) and the other in e plus a combining accent (6 bytes). Normalising passwords
    // would change the key derived from one of the forms, so a vault made with it would stop
    // opening.
    void otherNormalFormIsAnotherPassword()
    {
        const auto vault = createVault({}, QString::fromUtf8("caf\xC3\xA9"));
        QVERIFY(VaultCrypto::unlock(vault.blob, QString::fromUtf8("caf\xC3\xA9")));
        QVERIFY(!VaultCrypto::unlock(vault.blob, QString::fromUtf8("cafe\xCC\x81")));
    }

    // Every row must be refused before any derivation: the iteration count is set so high that a
    // derivation would not finish within the test's time-out.
    void refusedBeforeDerivation_data()
    {
        QTest::addColumn<qint64>("formatVersion");
        QTest::addColumn<qint64>("iterations");
        QTest::addColumn<CryptoError>("expected");
        // The count still fits in 32 unsigned bits, so in this row and the next it is the version
        // that must cause the refusal.
        QTest::newRow("version 2") << qint64(2) << qint64(4'000'000'000) << CryptoError::unsupportedVersion(2);
        QTest::newRow("version 0") << qint64(0) << qint64(4'000'000'000) << CryptoError::unsupportedVersion(0);
        const CryptoError invalid {CryptoError::Code::invalidFormat, 0, 0};
        QTest::newRow("zero iterations") << qint64(1) << qint64(0) << invalid;
        QTest::newRow("negative iterations") << qint64(1) << qint64(-600000) << invalid;
        // This is 2^32, which would become 0 if it were cut to 32 bits before the range check.
        QTest::newRow("iterations above 32 bits") << qint64(1) << qint64(4'294'967'296) << invalid;
    }

    void refusedBeforeDerivation()
    {
        QFETCH(qint64, formatVersion);
        QFETCH(qint64, iterations);
        QFETCH(CryptoError, expected);
        VaultBlob blob = m_vault.blob;
        blob.formatVersion = formatVersion;
        blob.kdfIterations = iterations;
        const auto result = VaultCrypto::unlock(blob, password);
        QVERIFY(!result);
        QVERIFY(result.error() == expected);
    }

    // A damaged wrapped key reports wrongPassword, because a failed tag there looks the same
    // whether the key or the box is wrong. Once the vault key has been unwrapped the password is
    // proven, so payload damage reports invalidFormat.
    void damagedPartsAreTold_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected");
        QTest::newRow("wrapped key shorter than a box")
            << QStringLiteral("short key") << int(CryptoError::Code::wrongPassword);
        QTest::newRow("wrapped key flipped") << QStringLiteral("flip key") << int(CryptoError::Code::wrongPassword);
        QTest::newRow("payload flipped") << QStringLiteral("flip payload") << int(CryptoError::Code::invalidFormat);
        QTest::newRow("payload of another vault")
            << QStringLiteral("swap payload") << int(CryptoError::Code::invalidFormat);
        QTest::newRow("payload sealed without JSON")
            << QStringLiteral("not json") << int(CryptoError::Code::invalidFormat);
    }

    void damagedPartsAreTold()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);
        VaultBlob blob = m_vault.blob;
        // 27 bytes is one less than the nonce and tag alone need. Byte 30 of the wrapped key lies
        // inside the ciphertext, which spans bytes 12 to 43. The "not json" payload is sealed with
        // the right key and associated data, so it passes authentication and fails only at
        // parsing. A misspelt change name would leave the blob intact, and the unlock would then
        // succeed and fail the test.
        if (change == u"short key")
            blob.wrappedVaultKey.truncate(27);
        else if (change == u"flip key")
            blob.wrappedVaultKey[30] = char(blob.wrappedVaultKey[30] ^ 1);
        else if (change == u"flip payload")
            blob.payload[blob.payload.size() / 2] = char(blob.payload[blob.payload.size() / 2] ^ 1);
        else if (change == u"swap payload")
            blob.payload = m_other.blob.payload; // same password, but bound to the other vault's id
        else if (change == u"not json")
            blob.payload = *AesGcm::seal(m_vault.vaultKey, QByteArray("{\"entries\":"),
                                         VaultCrypto::payloadAssociatedData(blob.vaultID), RandomSource::system());
        const auto result = VaultCrypto::unlock(blob, password);
        QVERIFY(!result);
        QCOMPARE(int(result.error().code), expected);
    }

    void sealUsesAFreshNonceEachTime()
    {
        VaultCrypto::UnlockedVault changed = m_vault;
        changed.payload.revision = 7;
        const auto first = changed.seal();
        const auto second = changed.seal();
        QVERIFY(first && second);
        QVERIFY(first->payload != second->payload);
        // The first 12 bytes are the nonce. Repeating one under the same key would break GCM's
        // secrecy and authentication, even though the plaintext here is identical.
        QVERIFY(first->payload.left(12) != second->payload.left(12));
        // Sealing leaves the wrapped key and salt as they were, so saving a change needs the vault
        // key but no password and no new derivation.
        QCOMPARE(first->wrappedVaultKey, m_vault.blob.wrappedVaultKey);
        QCOMPARE(first->kdfSalt, m_vault.blob.kdfSalt);
        for (const auto &blob : {*first, *second}) {
            const auto payload = VaultCrypto::decryptPayload(blob, m_vault.vaultKey);
            QVERIFY(payload);
            QCOMPARE(payload->revision, 7);
        }
        QCOMPARE(m_vault.payload.revision, 1); // seal leaves its record alone
    }

    void rewrapChangesOnlyThePassword()
    {
        // Start from a blob written with fewer iterations: it still opens, and re-wrapping upgrades it.
        VaultBlob older = m_vault.blob;
        older.kdfIterations = 1000;
        // The salt is 16 bytes where new vaults get 32, so unlock must take the salt length and
        // iteration count from the blob, not from the current defaults.
        older.kdfSalt = QByteArray(16, 'o');
        const auto olderWrapKey = KeyDerivation::keyWrapKey(password, older.kdfSalt, 1000);
        older.wrappedVaultKey = *AesGcm::seal(*olderWrapKey, m_vault.vaultKey.view(),
                                              VaultCrypto::wrapAssociatedData(older.vaultID), RandomSource::system());
        const auto opened = VaultCrypto::unlock(older, password);
        QVERIFY(opened);

        const auto rewrapped = VaultCrypto::rewrap(*opened, QStringLiteral("new password"));
        QVERIFY(rewrapped);
        QCOMPARE(rewrapped->kdfIterations, 600000);
        QCOMPARE(rewrapped->kdfSalt.size(), 32);
        QCOMPARE(rewrapped->vaultID, m_vault.vaultID);
        QCOMPARE(VaultCrypto::unlock(*rewrapped, password).error().code, CryptoError::Code::wrongPassword);
        const auto reopened = VaultCrypto::unlock(*rewrapped, QStringLiteral("new password"));
        QVERIFY(reopened);
        QVERIFY(reopened->vaultKey == m_vault.vaultKey);
        // The vault key and identifier survive a re-wrap, so the payload still opens under the
        // same key.
        QVERIFY(VaultCrypto::decryptPayload(*rewrapped, m_vault.vaultKey));
    }

    void emptyVaultIsValid()
    {
        const auto vault = createVault();
        const QByteArray plaintext = openIndependently(VaultCrypto::encode(vault.blob), password.toUtf8());
        // Pins the exact start of the plaintext: compact JSON, entries before revision, and an
        // empty array rather than a missing key.
        QVERIFY(plaintext.startsWith("{\"entries\":[],\"revision\":1,"));
    }

    void brokenRandomSourceProducesNothing_data()
    {
        // The limits are running totals of what create draws: a 32-byte key, a 16-byte identifier
        // (48) and a 32-byte salt (80). Each row therefore runs dry exactly where the next draw
        // begins, and a change in draw order or size means changing these numbers.
        QTest::addColumn<int>("bytesAvailable");
        QTest::newRow("no key") << 0;
        QTest::newRow("no identifier") << 32;
        QTest::newRow("no salt") << 48;
        // With key, identifier and salt drawn, the derivation runs; then the wrap nonce is missing.
        QTest::newRow("no nonce") << 80;
    }

    void brokenRandomSourceProducesNothing()
    {
        QFETCH(int, bytesAvailable);
        const FixedRandomSource source(QByteArray(bytesAvailable, 'r'));
        const auto vault = VaultCrypto::create(password, {}, QStringLiteral("Mac"), source);
        QVERIFY(!vault);
        // Either code is accepted; what matters is that no vault comes back.
        QVERIFY(vault.error().code == CryptoError::Code::randomSourceFailed
                || vault.error().code == CryptoError::Code::encodingFailed);

        // Sealing needs a new nonce, so it must fail as well when no random bytes can be had.
        const FixedRandomSource broken;
        QVERIFY(!m_vault.seal(broken));
    }

private:
    // Treated as read-only once initTestCase has run, since a change would carry over into later
    // tests.
    VaultCrypto::UnlockedVault m_vault;
    VaultCrypto::UnlockedVault m_other;
};

// Runs without a GUI application object, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(tst_VaultCrypto)
#include "tst_VaultCrypto.moc"
