// SIGKILL in the middle of a stream of PUTs, 50 times: no acknowledged write is lost, a write whose answer
// never came is either absent or whole, and SQLite finds its file sound at the end.

#include "ServerTestSupport.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

namespace {

struct SlotState
{
    QByteArray slot;
    qint64 revision = 0; // last acknowledged (0: nothing yet)
    QByteArray blob;
    QSet<qint64> seenRevisions {0};
    // The write whose answer never came, if any: it may or may not have been stored.
    std::optional<QByteArray> pending;
};

} // namespace

class tst_ServerCrash : public QObject
{
    Q_OBJECT

private slots:
    void sigkillDuringPutsLosesNoAcknowledgedWrite();
};

void tst_ServerCrash::sigkillDuringPutsLosesNoAcknowledgedWrite()
{
    constexpr int iterations = 50;
    constexpr int writers = 3;
    ServerHome home;
    QVERIFY(home.isValid());
    std::vector<SlotState> states(writers);
    for (int w = 0; w < writers; ++w) {
        states[w].slot = "kill-" + QByteArray::number(w);
    }
    QRandomGenerator random(20240501);
    int acknowledgedTotal = 0;
    int pendingStored = 0;

    for (int iteration = 0; iteration <= iterations; ++iteration) {
        ServerProcess server(home.path());
        QVERIFY2(server.start(), server.standardError().constData());

        // What the last SIGKILL left behind: every acknowledged write, plus perhaps the one in flight.
        for (SlotState &state : states) {
            const HttpReply reply = exchange(server.port(), getVault(state.slot, home.token()), home.certificate());
            QVERIFY2(reply.ok, qPrintable(reply.error));
            if (reply.status == 404) {
                QCOMPARE(state.revision, 0);
                state.pending.reset();
                continue;
            }
            QCOMPARE(reply.status, 200);
            const qint64 revision = reply.json().value(u"revision").toInteger();
            const QByteArray blob = reply.blob();
            if (revision == state.revision) {
                QVERIFY2(blob == state.blob, "the acknowledged blob changed");
            } else {
                // Only the unanswered write may have landed, whole, under a revision not seen before.
                QVERIFY2(state.pending.has_value(), "a revision appeared that no write explains");
                QVERIFY2(blob == *state.pending, "the record is not the write in flight");
                QVERIFY(!state.seenRevisions.contains(revision));
                state.revision = revision;
                state.blob = blob;
                state.seenRevisions.insert(revision);
                ++pendingStored;
            }
            state.pending.reset();
        }
        if (iteration == iterations) {
            QVERIFY(server.stop());
            break;
        }

        // A stream of PUTs from several writers, cut by SIGKILL after a random moment.
        std::atomic<bool> killed {false};
        std::atomic<int> acknowledged {0};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w, seed = random.generate()] {
                SlotState &state = states[w];
                QRandomGenerator sizes(seed);
                int sequence = 0;
                while (!killed) {
                    const QByteArray blob = blobFor(state.slot + QByteArray::number(iteration), sequence++,
                                                    64 + sizes.bounded(256 * 1024));
                    state.pending = blob;
                    const HttpReply reply
                        = exchange(server.port(), putVault(state.slot, state.revision, blob, home.token()),
                                   home.certificate(), 20000);
                    if (!reply.ok || reply.status != 200) {
                        // No answer: the server is gone, the write may or may not be stored.
                        break;
                    }
                    state.pending.reset();
                    state.revision = reply.json().value(u"revision").toInteger();
                    state.blob = blob;
                    state.seenRevisions.insert(state.revision);
                    ++acknowledged;
                }
            });
        }
        // Killed at a random moment once the stream is under way (so every round has acknowledged writes,
        // however slow the build).
        QDeadlineTimer started(60000);
        while (acknowledged == 0 && !started.hasExpired()) {
            QTest::qSleep(2);
        }
        QTest::qSleep(random.bounded(120));
        server.kill();
        killed = true;
        for (auto &thread : threads) {
            thread.join();
        }
        acknowledgedTotal += acknowledged;
    }

    // The writes really overlapped the kills, and SQLite finds its file sound.
    QVERIFY2(acknowledgedTotal >= iterations, qPrintable(QString::number(acknowledgedTotal)));
    qInfo("%d acknowledged writes, %d unanswered writes found stored", acknowledgedTotal, pendingStored);
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(qPrintable(home.file(u"vaults.sqlite3"_s)), &db), SQLITE_OK);
    sqlite3_stmt *check = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(check), SQLITE_ROW);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(check, 0))), QByteArray("ok"));
    sqlite3_finalize(check);
    sqlite3_close(db);
}

QTEST_GUILESS_MAIN(tst_ServerCrash)
#include "tst_ServerCrash.moc"
