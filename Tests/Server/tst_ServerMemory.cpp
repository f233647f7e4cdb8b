// The server's memory after large blobs: once a burst of multi-megabyte requests is over, the memory it
// took (its heap, and the pages of the database file its readers mapped) goes back to the system instead of
// staying with the process until it restarts.

#include "ServerTestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <latch>
#include <thread>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// A figure of a process's memory in KiB from /proc (VmRSS: all of it, RssFile: pages of mapped files);
// -1 when it cannot be read.
qint64 memoryKiB(qint64 pid, const QByteArray &field = "VmRSS:")
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}
qint64 residentKiB(qint64 pid)
{
    return memoryKiB(pid);
}

// One line for the log and for a failure: the figure before, right after the load and once it settled.
QByteArray describe(const QString &figure, const QString &load, qint64 before, qint64 peak, qint64 after)
{
    return u"%1: %2 KiB before, %3 KiB right after %4, %5 KiB later"_s.arg(figure)
        .arg(before)
        .arg(peak)
        .arg(load)
        .arg(after)
        .toUtf8();
}

// Waits up to `milliseconds` for the figure to fall to `limitKiB` or below; returns its last reading.
qint64 waitUntilAtMost(qint64 pid, const QByteArray &field, qint64 limitKiB, int milliseconds)
{
    qint64 reading = memoryKiB(pid, field);
    const QDeadlineTimer deadline(milliseconds);
    while (reading > limitKiB && !deadline.hasExpired()) {
        QThread::msleep(100);
        reading = memoryKiB(pid, field);
    }
    return reading;
}

} // namespace

class tst_ServerMemory : public QObject
{
    Q_OBJECT

private slots:
    void memoryGoesBackAfterLargeBlobs();
    void readsGiveBackTheFilePagesTheyMapped();
};

void tst_ServerMemory::memoryGoesBackAfterLargeBlobs()
{
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY2(server.start(), server.standardError().constData());
    QCOMPARE(exchange(server.port(), putVault("warm-up", 0, "x", home.token()), home.certificate()).status, 200);
    const qint64 before = residentKiB(server.pid());
    QVERIFY(before > 0);

    // Eight clients at once, each storing a blob of 6 MB and reading it back, twice: the server then
    // holds several bodies, answers and their copies at the same time, in several threads.
    constexpr int clients = 8;
    constexpr int blobBytes = 6 * 1024 * 1024;
    // Revisions are whatever the server hands out; each round builds on the one before.
    std::vector<qint64> revision(clients, 0);
    for (int round = 0; round < 2; ++round) {
        std::vector<int> putStatus(clients), getStatus(clients);
        std::vector<QByteArray> readBack(clients);
        std::latch ready(clients);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                const QByteArray slot = "large-" + QByteArray::number(i);
                const QByteArray blob = blobFor(slot, round, blobBytes);
                const HttpReply stored = exchange(server.port(), putVault(slot, revision[i], blob, home.token()),
                                                  home.certificate(), 120000, [&ready] { ready.arrive_and_wait(); });
                putStatus[i] = stored.status;
                revision[i] = stored.json().value(QLatin1StringView("revision")).toInteger();
                const HttpReply reply
                    = exchange(server.port(), getVault(slot, home.token()), home.certificate(), 120000);
                getStatus[i] = reply.status;
                readBack[i] = reply.status == 200 && reply.blob() == blob ? "same" : "different";
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int i = 0; i < clients; ++i) {
            QCOMPARE(putStatus[i], 200);
            QCOMPARE(getStatus[i], 200);
            QCOMPARE(readBack[i], QByteArray("same"));
        }
    }
    const qint64 peak = residentKiB(server.pid());

    // Caches (SQLite's pages, the TLS library's) may keep some tens of megabytes; the blobs' buffers,
    // often 100 MB here, must not stay.
    constexpr qint64 allowedGrowthKiB = 64 * 1024;
    const qint64 after = waitUntilAtMost(server.pid(), "VmRSS:", before + allowedGrowthKiB, 15000);
    const QByteArray figures = describe(u"resident memory"_s, u"the large blobs"_s, before, peak, after);
    qInfo("%s", figures.constData());
    QVERIFY2(after <= before + allowedGrowthKiB, figures.constData());
    QVERIFY(server.stop());
}

void tst_ServerMemory::readsGiveBackTheFilePagesTheyMapped()
{
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY2(server.start(), server.standardError().constData());
    const QByteArray blob = blobFor("read-often", 1, 6 * 1024 * 1024);
    QCOMPARE(exchange(server.port(), putVault("read-often", 0, blob, home.token()), home.certificate(), 120000).status,
             200);
    QCOMPARE(exchange(server.port(), HttpRequest {}, home.certificate()).status, 200);
    const qint64 before = memoryKiB(server.pid(), "RssFile:");
    QVERIFY(before > 0);

    // Readers map the database file, and the pages a read touches stay resident with the reader's map:
    // eight clients reading the blob at once, three times each, spread the reads over several readers.
    constexpr int clients = 8;
    std::vector<int> same(clients, 0);
    std::latch ready(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            for (int read = 0; read < 3; ++read) {
                const HttpReply reply
                    = exchange(server.port(), getVault("read-often", home.token()), home.certificate(), 120000);
                same[i] += reply.status == 200 && reply.blob() == blob ? 1 : 0;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(same, std::vector<int>(clients, 3));
    const qint64 peak = memoryKiB(server.pid(), "RssFile:");

    // Well under the one blob's worth (about 8 MiB of Base64 and record) that a single reader keeping its
    // map would hold, within the few seconds the heap takes to be given back.
    constexpr qint64 allowedGrowthKiB = 4 * 1024;
    const qint64 after = waitUntilAtMost(server.pid(), "RssFile:", before + allowedGrowthKiB, 5000);
    const QByteArray figures = describe(u"mapped file pages"_s, u"the reads"_s, before, peak, after);
    qInfo("%s", figures.constData());
    QVERIFY2(after <= before + allowedGrowthKiB, figures.constData());
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(tst_ServerMemory)
#include "tst_ServerMemory.moc"
