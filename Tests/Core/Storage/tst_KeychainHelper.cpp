/*
 * Checks what KeychainHelper writes to a secret store and when it gives the key back, using an
 * in-memory store and a scripted biometric check. Enrolling needs an available check and leaves a
 * single item; retrieving needs a matching scan and an item that decodes. Between calls the tests
 * set failures and scan results directly on the two fakes, then look at what was stored or asked.
 * Each test function builds its own Keychain, so nothing carries over. The helper's coroutines are
 * run to their end with QCoro::waitFor before the next step.
 */
#include "FakeBiometricCheck.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/KeychainHelper.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

Q_DECLARE_METATYPE(BiometricCheck::Result)
Q_DECLARE_METATYPE(SecretStoreError)

namespace {
// Fixed, because the stored text is compared literally. The letters in it make a change of case
// visible.
const QUuid firstVault = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
const QUuid secondVault = QUuid::fromString(QStringLiteral("f0e1d2c3-b4a5-4968-8776-655443322110"));

// 32 bytes is the length that enrolment accepts; the fill character tells one key from another.
SecureBytes key(char fill)
{
    return SecureBytes(QByteArray(32, fill));
}

// The helper works on the two fakes by reference, so they are declared before it: members are
// built in this order and destroyed in reverse.
struct Keychain
{
    InMemorySecretStore store;
    FakeBiometricCheck check;
    KeychainHelper helper {store, check};

    // Reads the store directly, past the helper, so that looking at the item never counts as a
    // scan.
    std::optional<QByteArray> item() const
    {
        return store.secret(KeychainHelper::service(), KeychainHelper::account());
    }
};
} // namespace

class tst_KeychainHelper : public QObject
{
    Q_OBJECT

private slots:
    void itemIsNamedByServiceAndAccountOnly();
    void enrollingTwiceKeepsOneItemWithTheSecond();
    void presenceWithoutAScan();
    void unenrollWithoutAnItem();
    void storeFailureFailsEnrolment_data();
    void storeFailureFailsEnrolment();
    void noBiometricGateStoresNothing();
    void keyOfWrongLengthIsRefused();
    void keyOnlyAfterAMatch_data();
    void keyOnlyAfterAMatch();
    void valueThatIsNotTheRecordGivesNothing_data();
    void valueThatIsNotTheRecordGivesNothing();
};

void tst_KeychainHelper::itemIsNamedByServiceAndAccountOnly()
{
    Keychain keychain;
    QVERIFY(QCoro::waitFor(keychain.helper.enroll(firstVault, key('a'))));
    // Both names are spelled out because the item is looked up by them: after a change to either,
    // an item stored earlier would no longer be found.
    QCOMPARE(KeychainHelper::service(), QStringLiteral("Vellumor.vaultkey"));
    QCOMPARE(KeychainHelper::account(), QStringLiteral("biometric-vault-key"));
    QCOMPARE(keychain.store.count(), 1);

    // Compact JSON with the upper-case identifier and padded Base64.
    const QByteArray stored = *keychain.item();
    // Neither value contains a space, so one could only come from indented JSON.
    QVERIFY(!stored.contains(' '));
    const QJsonObject record = QJsonDocument::fromJson(stored).object();
    QCOMPARE(record.size(), 2);
    QCOMPARE(record.value(QLatin1String("vaultID")).toString(), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    // 32 bytes give 44 Base64 characters, the last of them one "=" of padding.
    QCOMPARE(record.value(QLatin1String("keyData")).toString(), QString::fromLatin1(QByteArray(32, 'a').toBase64()));
}

// The vault is not part of the item's name, so enrolling another vault replaces the record of the
// first instead of adding one.
void tst_KeychainHelper::enrollingTwiceKeepsOneItemWithTheSecond()
{
    Keychain keychain;
    QVERIFY(QCoro::waitFor(keychain.helper.enroll(firstVault, key('a'))));
    QVERIFY(QCoro::waitFor(keychain.helper.enroll(secondVault, key('b'))));
    QCOMPARE(keychain.store.count(), 1);
    const auto retrieved = QCoro::waitFor(keychain.helper.retrieveWithBiometrics(QStringLiteral("unlock")));
    QVERIFY(retrieved);
    QCOMPARE(retrieved->vaultID, secondVault);
    QCOMPARE(retrieved->keyData, key('b'));
}

void tst_KeychainHelper::presenceWithoutAScan()
{
    Keychain keychain;
    QCOMPARE(keychain.helper.hasEnrollment(), false);
    QVERIFY(QCoro::waitFor(keychain.helper.enroll(firstVault, key('a'))));
    QCOMPARE(keychain.helper.hasEnrollment(), true);
    // The fake check notes a reason for each verify, so an empty list proves that no scan was
    // requested.
    QCOMPARE(keychain.check.reasons, QStringList());

    // A locked store might hold the item; finding out would need the user.
    keychain.store.setFailure(SecretStoreError::locked);
    QCOMPARE(keychain.helper.hasEnrollment(), true);
    // The item is still in the store, but without a service to ask the answer becomes false,
    // unlike the locked case.
    keychain.store.setFailure(SecretStoreError::unavailable);
    QCOMPARE(keychain.helper.hasEnrollment(), false);
    keychain.store.setFailure(std::nullopt);

    QCoro::waitFor(keychain.helper.unenroll());
    QCOMPARE(keychain.helper.hasEnrollment(), false);
    QCOMPARE(keychain.check.reasons, QStringList());
}

void tst_KeychainHelper::unenrollWithoutAnItem()
{
    Keychain keychain;
    QVERIFY(
        QCoro::waitFor(keychain.store.store(QStringLiteral("Vellumor.sync"), QStringLiteral("token"), "other item")));
    QCoro::waitFor(keychain.helper.unenroll());
    // The first removal met a working store without the item; this one meets a failing store. Both
    // have to return normally.
    keychain.store.setFailure(SecretStoreError::unavailable);
    QCoro::waitFor(keychain.helper.unenroll());
    QCOMPARE(keychain.store.count(), 1); // other items of the application are left alone
}

void tst_KeychainHelper::storeFailureFailsEnrolment_data()
{
    QTest::addColumn<SecretStoreError>("failure");
    QTest::newRow("no secret service") << SecretStoreError::unavailable;
    QTest::newRow("locked") << SecretStoreError::locked;
    QTest::newRow("other") << SecretStoreError::failed;
}

void tst_KeychainHelper::storeFailureFailsEnrolment()
{
    QFETCH(SecretStoreError, failure);
    Keychain keychain;
    QVERIFY(QCoro::waitFor(keychain.helper.enroll(firstVault, key('a'))));
    // Set only after the first enrolment, so that there is an earlier item the failed write could
    // damage.
    keychain.store.setFailure(failure);
    // All three store errors come out as the same storeFailed; the caller does not learn which one
    // it was.
    QCOMPARE(QCoro::waitFor(keychain.helper.enroll(secondVault, key('b'))),
             std::unexpected(KeychainError::storeFailed));
    keychain.store.setFailure(std::nullopt);
    QCOMPARE(keychain.store.count(), 1);
    QCOMPARE(KeychainHelper::decodeRecord(*keychain.item())->vaultID, firstVault);
}

void tst_KeychainHelper::noBiometricGateStoresNothing()
{
    Keychain keychain;
    QVERIFY(QCoro::waitFor(keychain.helper.enroll(firstVault, key('a'))));
    keychain.check.available = false;
    QCOMPARE(QCoro::waitFor(keychain.helper.enroll(secondVault, key('b'))),
             std::unexpected(KeychainError::accessControlFailed));
    // The earlier item is untouched: nothing was deleted before the gate was known to work.
    QCOMPARE(KeychainHelper::decodeRecord(*keychain.item())->vaultID, firstVault);
    // Enrolment learns of the missing gate through isAvailable, which the fake does not record; an
    // entry here would mean that it had asked for a finger.
    QCOMPARE(keychain.check.reasons, QStringList());
}

void tst_KeychainHelper::keyOfWrongLengthIsRefused()
{
    Keychain keychain;
    // One byte short. The key is refused as encodingFailed and nothing reaches the store.
    QCOMPARE(QCoro::waitFor(keychain.helper.enroll(firstVault, SecureBytes(QByteArray(31, 'a')))),
             std::unexpected(KeychainError::encodingFailed));
    QCOMPARE(keychain.store.count(), 0);
}

void tst_KeychainHelper::keyOnlyAfterAMatch_data()
{
    QTest::addColumn<BiometricCheck::Result>("scan");
    QTest::addColumn<bool>("released");
    QTest::newRow("match") << BiometricCheck::Result::matched << true;
    QTest::newRow("no match") << BiometricCheck::Result::noMatch << false;
    QTest::newRow("cancelled") << BiometricCheck::Result::cancelled << false;
    QTest::newRow("no reader") << BiometricCheck::Result::unavailable << false;
}

void tst_KeychainHelper::keyOnlyAfterAMatch()
{
    QFETCH(BiometricCheck::Result, scan);
    QFETCH(bool, released);
    Keychain keychain;
    QVERIFY(QCoro::waitFor(keychain.helper.enroll(firstVault, key('a'))));
    // Enrolment takes no scan, so the result matters only from here on.
    keychain.check.result = scan;
    const auto retrieved = QCoro::waitFor(keychain.helper.retrieveWithBiometrics(QStringLiteral("解锁保险库")));
    QCOMPARE(retrieved.has_value(), released);
    // The reason is passed on unchanged and exactly once: a scan that fails is not repeated by the
    // helper.
    QCOMPARE(keychain.check.reasons, QStringList {QStringLiteral("解锁保险库")});
    // Without a match there is no value to dereference.
    if (released)
        QCOMPARE(retrieved->keyData, key('a'));
    QCOMPARE(keychain.store.count(), 1); // a failed scan leaves the item
}

void tst_KeychainHelper::valueThatIsNotTheRecordGivesNothing_data()
{
    // A valid key for the rows whose fault lies in the vault identifier, so that only that fault
    // can cause the refusal.
    const QByteArray goodKey = QByteArray(32, 'k').toBase64();
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("not JSON") << QByteArray("secret");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("no keyData") << QByteArray("{\"vaultID\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\"}");
    QTest::newRow("no vaultID") << QByteArray("{\"keyData\":\"" + goodKey + "\"}");
    QTest::newRow("bad UUID") << QByteArray("{\"vaultID\":\"vault\",\"keyData\":\"" + goodKey + "\"}");
    // Qt's lenient Base64 decoding skips such characters and would yield an empty key, which must
    // not pass as a key either.
    QTest::newRow("bad Base64") << QByteArray(
        "{\"vaultID\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"keyData\":\"@@@\"}");
    // Valid Base64, but it decodes to 16 bytes instead of 32.
    QTest::newRow("short key") << QByteArray("{\"vaultID\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"keyData\":\""
                                             + QByteArray(16, 'k').toBase64() + "\"}");
    QTest::newRow("key not a string") << QByteArray(
        "{\"vaultID\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"keyData\":7}");
}

void tst_KeychainHelper::valueThatIsNotTheRecordGivesNothing()
{
    QFETCH(QByteArray, value);
    Keychain keychain;
    // Goes into the store past enroll, which would only write a proper record. The fake check
    // matches by default, so a refusal can come only from the value.
    QVERIFY(QCoro::waitFor(keychain.store.store(KeychainHelper::service(), KeychainHelper::account(), value)));
    QCOMPARE(QCoro::waitFor(keychain.helper.retrieveWithBiometrics(QStringLiteral("unlock"))).has_value(), false);

    // Member order and unknown members do not matter.
    const QByteArray reordered = "{\"extra\":1,\"keyData\":\"" + QByteArray(32, 'k').toBase64()
        + "\",\"vaultID\":\"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\"}";
    // Overwrites the bad value under the same names. The identifier is in lower case here,
    // although enrolment writes it in upper case; both forms are read.
    QVERIFY(QCoro::waitFor(keychain.store.store(KeychainHelper::service(), KeychainHelper::account(), reordered)));
    const auto retrieved = QCoro::waitFor(keychain.helper.retrieveWithBiometrics(QStringLiteral("unlock")));
    QVERIFY(retrieved);
    QCOMPARE(retrieved->vaultID, firstVault);
}

// Gives the tests an event loop for the coroutines without needing a display.
QTEST_GUILESS_MAIN(tst_KeychainHelper)
#include "tst_KeychainHelper.moc"
