// Runs inside "with-keyring.sh --no-secret-service": a private session bus on which no secret service runs and
// none can be started.
#include "Storage/SecretServiceStore.h"

#include <QTest>

namespace {

template<typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

class tst_SecretServiceUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void everyOperationFailsAsUnavailable();
};

// Runs the three operations with no service to answer them. They must complete with an error
// instead of waiting forever, because await() returns only once the task is done.
void tst_SecretServiceUnavailable::everyOperationFailsAsUnavailable()
{
    SecretServiceStore store;
    const QString service = QStringLiteral("Vellumor.test.unavailable");
    const QString account = QStringLiteral("account");

    const auto stored = await(store.store(service, account, "secret"));
    QVERIFY(!stored.has_value());
    QCOMPARE(stored.error(), SecretStoreError::unavailable);

    // An empty result would claim that the secret does not exist. Without a service that cannot be
    // known, so the lookup has to fail.
    const auto found = await(store.lookup(service, account));
    QVERIFY(!found.has_value());
    QCOMPARE(found.error(), SecretStoreError::unavailable);

    // Removing a missing item counts as success when a service runs, but here it must be an error.
    const auto removed = await(store.remove(service, account));
    QVERIFY(!removed.has_value());
    QCOMPARE(removed.error(), SecretStoreError::unavailable);
}

QTEST_GUILESS_MAIN(tst_SecretServiceUnavailable)
#include "tst_SecretServiceUnavailable.moc"
