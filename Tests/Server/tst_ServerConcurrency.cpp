// Compare-and-swap under concurrency: many PUTs on the same base revision store exactly one blob.

#include "ServerTestSupport.h"

#include <QtTest>

#include <latch>
#include <thread>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

// Races many client threads against one server process and checks that each base revision accepts
// a single write and that readers get whole records. The setup slot starts a server that both
// tests share, so each test works on a slot of its own. Threads only fill their own vector element
// or report through atomics and a locked list; the checks run on the main thread after the joins.
// The cleanup slot then demands a normal exit with status 0.
class tst_ServerConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void samePutsRaceForOneRevision();
    void readersSeeWholeRecordsWhileWritersRace();

private:
    // Declared before m_server because members are destroyed in reverse order: the process object
    // goes before the temporary folder it runs from.
    std::unique_ptr<ServerHome> m_home;
    std::unique_ptr<ServerProcess> m_server;
};

void tst_ServerConcurrency::initTestCase()
{
    m_home = std::make_unique<ServerHome>();
    QVERIFY(m_home->isValid());
    m_server = std::make_unique<ServerProcess>(m_home->path());
    QVERIFY2(m_server->start(), m_server->standardError().constData());
}

void tst_ServerConcurrency::cleanupTestCase()
{
    // Null when initTestCase stopped at the isValid() check.
    if (m_server) {
        QVERIFY(m_server->stop());
    }
}

void tst_ServerConcurrency::samePutsRaceForOneRevision()
{
    constexpr int writers = 64;
    const QByteArray slot = "2F1E3D4C-5B6A-4978-8796-A5B4C3D2E1F0";
    // Base 0 stands for a slot without a record; later rounds race on the revision the last winner
    // got.
    qint64 base = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<HttpReply> replies(writers);
        std::vector<QByteArray> blobs(writers);
        for (int i = 0; i < writers; ++i) {
            // Every blob differs, so its content identifies the winner: writer 5 in round 2 uses
            // seed 2005 and 1485 bytes.
            blobs[i] = blobFor(slot, round * 1000 + i, 1000 + i * 97);
        }
        // All writers connect at once; the server's workers take them as they come, none ahead in line.
        std::latch ready(writers);
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&, i] {
                // The latch opens only when all 64 threads reach this callback, just before
                // connecting. One that never got here would leave the others waiting forever.
                replies[i] = exchange(m_server->port(), putVault(slot, base, blobs[i], m_home->token()),
                                      m_home->certificate(), 120000, [&ready] { ready.arrive_and_wait(); });
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }

        int winner = -1;
        int conflicts = 0;
        for (int i = 0; i < writers; ++i) {
            QVERIFY2(replies[i].ok, qPrintable(replies[i].error));
            if (replies[i].status == 200) {
                QVERIFY2(winner < 0, "two PUTs on the same base revision both succeeded");
                winner = i;
            } else {
                QCOMPARE(replies[i].status, 409);
                ++conflicts;
            }
        }
        QVERIFY(winner >= 0);
        QCOMPARE(conflicts, writers - 1);

        // The new revision only has to differ from the base; no step size is assumed.
        const qint64 revision = replies[winner].json().value(u"revision").toInteger();
        QVERIFY(revision != base);
        const HttpReply stored = exchange(m_server->port(), getVault(slot, m_home->token()), m_home->certificate());
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.json().value(u"revision").toInteger(), revision);
        QVERIFY(stored.blob() == blobs[winner]);
        base = revision;
    }
}

// Six writers store eight blobs each, retrying on conflict, while four readers rebuild the
// expected blob from the tag in each record and compare.
void tst_ServerConcurrency::readersSeeWholeRecordsWhileWritersRace()
{
    // Writers keep replacing the record through fetch-then-CAS loops while readers fetch it; every
    // record a reader sees is one that some writer sent, whole.
    constexpr int writerCount = 6;
    constexpr int writesEach = 8;
    constexpr int readerCount = 4;
    const QByteArray slot = "mixed";
    std::atomic<int> stored {0};
    std::atomic<int> readsChecked {0};
    std::atomic<bool> writersDone {false};
    std::atomic<int> failures {0};
    QMutex failureMutex;
    QStringList failureTexts;
    // Threads report failures here because a QVERIFY inside a lambda would leave only that lambda,
    // not the test.
    const auto fail = [&](const QString &text) {
        ++failures;
        QMutexLocker lock(&failureMutex);
        failureTexts << text;
    };
    // The blob of a write is determined by its writer and sequence number, which it also carries.
    const auto blobOf = [&](int writer, int sequence) {
        // Writer 3, sequence 5 gives the tag "3:5:" followed by 2000 + 900 + 250 = 3150 generated
        // bytes.
        QByteArray tag = QByteArray::number(writer) + ":" + QByteArray::number(sequence) + ":";
        return tag + blobFor(slot + tag, 0, 2000 + writer * 300 + sequence * 50);
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < writerCount; ++w) {
        threads.emplace_back([&, w] {
            for (int sequence = 0; sequence < writesEach; ++sequence) {
                // A writer that loses 200 times moves on without counting, which the final total
                // of 48 exposes.
                for (int attempt = 0; attempt < 200; ++attempt) {
                    const HttpReply current
                        = exchange(m_server->port(), getVault(slot, m_home->token()), m_home->certificate());
                    const qint64 base = current.status == 200 ? current.json().value(u"revision").toInteger() : 0;
                    const HttpReply put
                        = exchange(m_server->port(), putVault(slot, base, blobOf(w, sequence), m_home->token()),
                                   m_home->certificate());
                    if (put.status == 200) {
                        ++stored;
                        break;
                    }
                    if (put.status != 409) {
                        fail(u"PUT answered %1 %2"_s.arg(put.status).arg(put.error));
                        return;
                    }
                }
            }
        });
    }
    for (int r = 0; r < readerCount; ++r) {
        threads.emplace_back([&] {
            while (!writersDone) {
                const HttpReply reply
                    = exchange(m_server->port(), getVault(slot, m_home->token()), m_home->certificate());
                if (reply.status == 404) {
                    continue;
                }
                if (reply.status != 200) {
                    fail(u"GET answered %1 %2"_s.arg(reply.status).arg(reply.error));
                    return;
                }
                const QByteArray blob = reply.blob();
                const QList<QByteArray> parts = blob.split(':');
                // The payload may contain colons too, so more than three parts are normal; the
                // size check also guards the two index accesses.
                if (parts.size() < 3 || blob != blobOf(parts[0].toInt(), parts[1].toInt())) {
                    fail(u"a torn or unknown record"_s);
                    return;
                }
                ++readsChecked;
            }
        });
    }
    for (int w = 0; w < writerCount; ++w) {
        threads[w].join();
    }
    // Set only after the writers are joined, since the readers loop until they see it.
    writersDone = true;
    for (std::size_t i = writerCount; i < threads.size(); ++i) {
        threads[i].join();
    }
    QVERIFY2(failures == 0, qPrintable(failureTexts.join(u"; "_s)));
    QCOMPARE(stored.load(), writerCount * writesEach);
    // Without this the test could pass with readers that saw nothing but 404.
    QVERIFY(readsChecked > 0);
}

QTEST_GUILESS_MAIN(tst_ServerConcurrency)
#include "tst_ServerConcurrency.moc"
