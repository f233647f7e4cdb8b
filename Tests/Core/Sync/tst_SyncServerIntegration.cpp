// The client against the real vellumor-server, started on a free loopback port with a throw-away home folder
// (config.json with the token, cert.pem, key.pem).
#include "Await.h"
#include "RealSyncServer.h"
#include "Sync/SyncClient.h"

#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

using ClientError = SyncClient::ClientError;

namespace {

// One server serves the whole run, so each test that writes takes a random slot of its own. That
// slot starts out empty, which is what makes a first push on base revision 0 valid.
QString freshSlot()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray randomBlob(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

class tst_SyncServerIntegration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void healthIsTrue();
    void emptySlotHasNoRecord();
    void pushThenFetchRoundTrip();
    void staleBaseRevisionIsAConflict();
    void wrongTokenIsUnauthorized();
    void wrongPinIsANetworkError();

private:
    SyncClient client(const QString &token = RealSyncServer::token.toString()) const { return m_server.client(token); }

    RealSyncServer m_server {QStringLiteral(VELLUMOR_SERVER_BINARY)};
};

void tst_SyncServerIntegration::initTestCase()
{
    // If the server does not start, Qt Test runs none of the test functions, instead of letting
    // each fail on its own.
    QVERIFY(m_server.start());
}

void tst_SyncServerIntegration::cleanupTestCase()
{
    m_server.stop();
}

void tst_SyncServerIntegration::healthIsTrue()
{
    QVERIFY(await(client().health()));
}

void tst_SyncServerIntegration::emptySlotHasNoRecord()
{
    // No other test writes to this fixed slot. The result is nested: the outer value says that the
    // request succeeded, the inner one that a record exists, so an empty slot is a success without
    // a record.
    const auto fetched = await(client().fetch(QStringLiteral("00000000-0000-0000-0000-000000000000")));
    QVERIFY(fetched.has_value());
    QVERIFY(!fetched->has_value());
}

void tst_SyncServerIntegration::pushThenFetchRoundTrip()
{
    const SyncClient syncClient = client();
    const QString slot = freshSlot();
    // Big enough to need several TLS records and reads; Base64 of random bytes contains "/" and "+".
    const QByteArray first = randomBlob(512 * 1024);
    const QByteArray second = QByteArray(R"({"format":1,"payload":"\u4e2d/+="})");

    // Five minutes of slack on each side keep the check of the server's timestamp from depending
    // on its precision or on small clock differences.
    const Timestamp before = Timestamp::now().addingSeconds(-300);
    const auto firstRevision = await(syncClient.push(slot, 0, first));
    QVERIFY(firstRevision.has_value());
    const auto fetchedFirst = await(syncClient.fetch(slot));
    QVERIFY(fetchedFirst && *fetchedFirst);
    QCOMPARE((*fetchedFirst)->revision, *firstRevision);
    QVERIFY((*fetchedFirst)->blob == first);
    QVERIFY((*fetchedFirst)->updatedAt >= before);
    QVERIFY((*fetchedFirst)->updatedAt <= Timestamp::now().addingSeconds(300));

    const auto secondRevision = await(syncClient.push(slot, *firstRevision, second));
    QVERIFY(secondRevision.has_value());
    // Only a change is required here, not a step of one.
    QVERIFY(*secondRevision != *firstRevision);
    const auto fetchedSecond = await(syncClient.fetch(slot));
    QVERIFY(fetchedSecond && *fetchedSecond);
    QCOMPARE((*fetchedSecond)->revision, *secondRevision);
    QCOMPARE((*fetchedSecond)->blob, second);
}

void tst_SyncServerIntegration::staleBaseRevisionIsAConflict()
{
    const SyncClient syncClient = client();
    const QString slot = freshSlot();
    const ClientError conflict = ClientError::of(ClientError::Code::conflict);

    // An empty slot counts as revision 0, so any other base is stale.
    const auto onEmpty = await(syncClient.push(slot, 5, "never stored"));
    QVERIFY(!onEmpty);
    QCOMPARE(onEmpty.error(), conflict);

    const auto stored = await(syncClient.push(slot, 0, "stored"));
    QVERIFY(stored.has_value());
    // The push before moved the slot on from revision 0, so the same base is now stale.
    const auto stale = await(syncClient.push(slot, 0, "lost update"));
    QVERIFY(!stale);
    QCOMPARE(stale.error(), conflict);

    // The refused push must leave both revision and blob as they were.
    const auto fetched = await(syncClient.fetch(slot));
    QVERIFY(fetched && *fetched);
    QCOMPARE((*fetched)->revision, *stored);
    QCOMPARE((*fetched)->blob, QByteArray("stored"));
}

void tst_SyncServerIntegration::wrongTokenIsUnauthorized()
{
    const QString slot = freshSlot();
    QVERIFY(await(client().push(slot, 0, "owned")).has_value());

    const ClientError unauthorized = ClientError::of(ClientError::Code::unauthorized);
    // The token counts letter for letter: a different one, none at all and the right one in
    // capitals are all refused.
    for (const QString &token :
         {QStringLiteral("wrong-token"), QString(), RealSyncServer::token.toString().toUpper()}) {
        const SyncClient intruder = client(token);
        const auto fetched = await(intruder.fetch(slot));
        QVERIFY(!fetched);
        QCOMPARE(fetched.error(), unauthorized);
        // Base 0 is stale here as well, since the slot is taken; the answer must still be
        // unauthorized, not conflict.
        const auto pushed = await(intruder.push(slot, 0, "overwrite"));
        QVERIFY(!pushed);
        QCOMPARE(pushed.error(), unauthorized);
    }
    const auto fetched = await(client().fetch(slot));
    QVERIFY(fetched && *fetched);
    QCOMPARE((*fetched)->blob, QByteArray("owned"));
}

void tst_SyncServerIntegration::wrongPinIsANetworkError()
{
    // Address and token are right, so that only the pin can make the requests fail.
    const SyncClient pinnedElsewhere(m_server.url(), RealSyncServer::token.toString(), QString(64, QLatin1Char('0')));
    QVERIFY(!await(pinnedElsewhere.health()));
    const auto fetched = await(pinnedElsewhere.fetch(freshSlot()));
    QVERIFY(!fetched);
    QCOMPARE(fetched.error(), ClientError::of(ClientError::Code::networkError));
}

QTEST_GUILESS_MAIN(tst_SyncServerIntegration)
#include "tst_SyncServerIntegration.moc"
