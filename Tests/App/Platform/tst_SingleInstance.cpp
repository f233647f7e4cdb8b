#include "Platform/SingleInstance.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

using namespace std::chrono_literals;

// The lock and the socket in a temporary folder: the first claim is the instance, later claims
// reach it through the socket. The secondary's blocking request runs on a worker thread, so that
// this thread's event loop can serve it as the instance.
class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void laterClaimsReachTheInstance();
    void theLockEndsWithTheInstance();
    void aSilentInstanceIsReportedNotWaitedForEver();
    void aForeignRequestIsDropped();
    void noFolderIsAnError();
};

namespace {
QFuture<bool> activateFromAnotherThread(const QString &folder, std::chrono::milliseconds timeout)
{
    return QtConcurrent::run([folder, timeout] {
        SingleInstance later(folder);
        return later.claim() == SingleInstance::Role::secondary && later.activateRunning(timeout);
    });
}

bool finished(QFuture<bool> &future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 20000);
}
} // namespace

void tst_SingleInstance::laterClaimsReachTheInstance()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SingleInstance first(folder.path());
    QCOMPARE(first.claim(), SingleInstance::Role::primary);
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    for (int start = 1; start <= 2; ++start) {
        auto future = activateFromAnotherThread(folder.path(), 10s);
        QVERIFY(finished(future));
        QVERIFY(future.result());
        QCOMPARE(activated.size(), start);
    }
}

void tst_SingleInstance::theLockEndsWithTheInstance()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    {
        SingleInstance first(folder.path());
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
    }
    // The socket file of an instance that ended without closing it (a crash) is in the way too.
    QFile stale(folder.filePath(QStringLiteral("vellumor.socket")));
    QVERIFY(!stale.exists() || stale.remove());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance next(folder.path());
    QCOMPARE(next.claim(), SingleInstance::Role::primary);
    QSignalSpy activated(&next, &SingleInstance::activationRequested);
    auto future = activateFromAnotherThread(folder.path(), 10s);
    QVERIFY(finished(future));
    QVERIFY(future.result());
    QCOMPARE(activated.size(), 1);
}

void tst_SingleInstance::aSilentInstanceIsReportedNotWaitedForEver()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SingleInstance first(folder.path());
    QCOMPARE(first.claim(), SingleInstance::Role::primary);
    // An instance whose event loop is stuck: it holds the lock and the socket but never answers.
    const auto started = std::chrono::steady_clock::now();
    SingleInstance later(folder.path());
    QCOMPARE(later.claim(), SingleInstance::Role::secondary);
    QVERIFY(!later.activateRunning(800ms));
    QVERIFY(std::chrono::steady_clock::now() - started < 5s);
}

void tst_SingleInstance::aForeignRequestIsDropped()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SingleInstance first(folder.path());
    QCOMPARE(first.claim(), SingleInstance::Role::primary);
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    QLocalSocket stranger;
    stranger.connectToServer(first.socketPath());
    QVERIFY(stranger.waitForConnected(5000));
    stranger.write(QByteArray(4096, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(activated.size(), 0);

    // A client that connects and says nothing is dropped after a while and blocks no one meanwhile.
    QLocalSocket silent;
    silent.connectToServer(first.socketPath());
    QVERIFY(silent.waitForConnected(5000));
    auto future = activateFromAnotherThread(folder.path(), 10s);
    QVERIFY(finished(future));
    QVERIFY(future.result());
    QCOMPARE(activated.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 10000);
}

void tst_SingleInstance::noFolderIsAnError()
{
    SingleInstance nowhere {QString()};
    QCOMPARE(nowhere.claim(), std::unexpected(InstanceError::noFolder));
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
