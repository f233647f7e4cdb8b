#include "Storage/FprintdBiometricCheck.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/KeychainHelper.h"

#include <QCoroTask>
#include <QtTest>

// On a bus where no fprintd runs (and none can be started), standing in for a system without a reader.
class tst_FprintdUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void noFingerprintServiceGivesNothing();
};

void tst_FprintdUnavailable::noFingerprintServiceGivesNothing()
{
    FprintdBiometricCheck check(QDBusConnection::sessionBus());
    QCOMPARE(QCoro::waitFor(check.isAvailable()), false);
    QCOMPARE(QCoro::waitFor(check.verify(QStringLiteral("unlock"))), BiometricCheck::Result::unavailable);

    // Enrolment then fails and nothing is stored.
    InMemorySecretStore store;
    KeychainHelper keychain(store, check);
    QCOMPARE(QCoro::waitFor(keychain.enroll(QUuid::createUuid(), SecureBytes(QByteArray(32, 'k')))),
             std::unexpected(KeychainError::accessControlFailed));
    QCOMPARE(store.count(), 0);
}

QTEST_GUILESS_MAIN(tst_FprintdUnavailable)
#include "tst_FprintdUnavailable.moc"
