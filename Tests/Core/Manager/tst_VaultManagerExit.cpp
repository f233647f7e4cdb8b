#include "ManagerFixture.h"

#include <QProcess>
#include <QTest>

using namespace ManagerFixture;

// A program that derived a key on a pool thread leaves no OpenSSL state on that thread:
// otherwise the thread frees it in its exit work, which can run during OpenSSL's clean-up at exit
// and free the same blocks a second time (see PoolExitChild.cpp).
class tst_VaultManagerExit : public QObject
{
    Q_OBJECT

private slots:
    void poolThreadsEndWithoutOpenSslState_data();
    void poolThreadsEndWithoutOpenSslState();
};

void tst_VaultManagerExit::poolThreadsEndWithoutOpenSslState_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("setup") << QStringLiteral("setup");
    QTest::newRow("unlock") << QStringLiteral("unlock");
    QTest::newRow("change of the master password") << QStringLiteral("change");
}

void tst_VaultManagerExit::poolThreadsEndWithoutOpenSslState()
{
    QFETCH(QString, operation);
    Folder folder;
    const QString password = QStringLiteral("real password");
    if (operation != QStringLiteral("setup"))
        writeQuickVault(*folder.store, password);

    QProcess child;
    child.start(QStringLiteral(VELLUMOR_POOL_EXIT_CHILD), {folder.path(), password, operation});
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QVERIFY(child.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(QStringLiteral("exit code %1: %2").arg(child.exitCode()).arg(errors)));
}

QTEST_GUILESS_MAIN(tst_VaultManagerExit)
#include "tst_VaultManagerExit.moc"
