// Durability: a 200 means the blob is on disk, so a restart, clean or after SIGKILL, keeps every
// acknowledged write. (SIGKILL in the middle of a stream of PUTs: tst_ServerCrash.)

#include "ServerTestSupport.h"

#include <QtTest>

#include <csignal>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

// Writes three versions to each of 20 slots, ends the server by the signal of the data row, then
// starts a second process on the same home and compares revision and blob of every slot. The home
// outlives both processes, so the files in it are all that carries over.
class tst_ServerDurability : public QObject
{
    Q_OBJECT

private slots:
    void restartKeepsAcknowledgedBlobs_data();
    void restartKeepsAcknowledgedBlobs();
};

void tst_ServerDurability::restartKeepsAcknowledgedBlobs_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void tst_ServerDurability::restartKeepsAcknowledgedBlobs()
{
    QFETCH(int, signal);
    ServerHome home;
    QVERIFY(home.isValid());
    QMap<QByteArray, QPair<qint64, QByteArray>> acknowledged;
    {
        // This scope ends the first process object before the second one opens the same home.
        ServerProcess server(home.path());
        QVERIFY(server.start());
        for (int i = 0; i < 20; ++i) {
            const QByteArray slot
                = u"%1-0000-4000-8000-%2"_s.arg(i, 8, 10, QLatin1Char('0')).arg(i, 12, 10, QLatin1Char('0')).toLatin1();
            // Each slot starts at base 0, and every later PUT must name the revision from the
            // previous reply or it would conflict.
            qint64 revision = 0;
            for (int version = 0; version < 3; ++version) {
                // Slot 7 covers a 2 MiB blob; the others stay small, such as 3102 bytes for slot
                // 3, version 2.
                const QByteArray blob = blobFor(slot, version, i == 7 ? 2 * 1024 * 1024 : 100 + i * 1000 + version);
                const HttpReply reply
                    = exchange(server.port(), putVault(slot, revision, blob, home.token()), home.certificate());
                QCOMPARE(reply.status, 200);
                revision = reply.json().value(u"revision").toInteger();
                // Overwrites the earlier version, so 60 PUTs leave 20 expected records.
                acknowledged[slot] = {revision, blob};
            }
        }
        if (signal == SIGKILL) {
            server.kill();
        } else {
            QVERIFY(server.stop(signal));
        }
    }
    ServerProcess restarted(home.path());
    QVERIFY(restarted.start());
    for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it) {
        const HttpReply reply = exchange(restarted.port(), getVault(it.key(), home.token()), home.certificate());
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(u"revision").toInteger(), it.value().first);
        QVERIFY(reply.blob() == it.value().second);
    }
    QVERIFY(restarted.stop());
}

QTEST_GUILESS_MAIN(tst_ServerDurability)
#include "tst_ServerDurability.moc"
