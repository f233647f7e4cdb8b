/*
 * Takes one item through its whole life in a real secret service: two enrolments, a refused and a
 * granted retrieval, then removal. The steps depend on their order, since each works on the item
 * the earlier ones left.
 */
#include "FakeBiometricCheck.h"
#include "Storage/KeychainHelper.h"
#include "Storage/SecretServiceStore.h"

#include <QCoroTask>
#include <QtTest>

// The keychain over a real gnome-keyring in a private session; the fingerprint check is the fake one.
class tst_KeychainSecretService : public QObject
{
    Q_OBJECT

private slots:
    void enrolRetrieveAndRemove();
};

void tst_KeychainSecretService::enrolRetrieveAndRemove()
{
    SecretServiceStore store;
    FakeBiometricCheck check;
    KeychainHelper keychain(store, check);
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    QVERIFY(QCoro::waitFor(keychain.enroll(first, SecureBytes(QByteArray(32, 'a')))));
    // Replaces the first record, so the retrieval below must return this vault and this key.
    QVERIFY(QCoro::waitFor(keychain.enroll(second, SecureBytes(QByteArray(32, 'b')))));
    QCOMPARE(keychain.hasEnrollment(), true);

    // The refused scan must leave the item in place, or the matching one after it would find
    // nothing.
    check.result = BiometricCheck::Result::noMatch;
    QVERIFY(!QCoro::waitFor(keychain.retrieveWithBiometrics(QStringLiteral("unlock"))));
    check.result = BiometricCheck::Result::matched;
    const auto retrieved = QCoro::waitFor(keychain.retrieveWithBiometrics(QStringLiteral("unlock")));
    QVERIFY(retrieved);
    QCOMPARE(retrieved->vaultID, second);
    QCOMPARE(retrieved->keyData, SecureBytes(QByteArray(32, 'b')));

    QCoro::waitFor(keychain.unenroll());
    QCOMPARE(keychain.hasEnrollment(), false);
    // Nothing is left to remove now, and the call still has to return normally.
    QCoro::waitFor(keychain.unenroll());
}

QTEST_GUILESS_MAIN(tst_KeychainSecretService)
#include "tst_KeychainSecretService.moc"
