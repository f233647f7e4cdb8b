// The client against the real vellumor-server, started on a free loopback port with a throw-away home folder
// (config.json with the token, cert.pem, key.pem).
#include "Await.h"
#include "Sync/SyncClient.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using ClientError = SyncClient::ClientError;

namespace {

// Contains lower-case letters, so the upper-case form used in wrongTokenIsUnauthorized() is a
// different token.
const QString serverToken = QStringLiteral("integration-token-4f1c9b");

// One server serves the whole test run and keeps what is pushed to it. A new random slot lets a
// test start from an empty one, whatever ran before.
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

// The server is started once in initTestCase() and stopped in cleanupTestCase(). The tests in
// between share it and depend on the address and certificate set there, but not on each other's
// records.
class SyncServerIntegrationTest : public QObject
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
    SyncClient client(const QString &token = serverToken) const
    {
        // The server's certificate is self-signed, so its fingerprint is passed as the pin that
        // lets the client accept it.
        return SyncClient(m_url, token, m_certificate->fingerprint());
    }

    QTemporaryDir m_home;
    std::optional<TestCertificate> m_certificate;
    QProcess m_server;
    // Stays empty until the server is listening. The start loop uses this to decide whether to try
    // again.
    QUrl m_url;
};

void SyncServerIntegrationTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    const QDir home(m_home.path());
    m_certificate = TestCertificates::selfSigned(home.path(), QStringLiteral("cert"));
    QVERIFY(m_certificate);
    // The server looks for its key under this name. From here on the keyPath kept in m_certificate
    // no longer points to a file.
    QVERIFY(QFile::rename(m_certificate->keyPath, home.filePath(QStringLiteral("key.pem"))));
    QFile config(home.filePath(QStringLiteral("config.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject {{QStringLiteral("token"), serverToken}}).toJson());
    // Closing writes out the buffered text, which must be on disk before the server starts and
    // reads it.
    config.close();

    // Error output goes straight to the test's own, while standard output stays readable here for
    // the line that announces the server is listening.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The free port may be taken again before the server binds it; then the server exits and we try another.
    for (int attempt = 0; attempt < 5 && m_url.isEmpty(); ++attempt) {
        const quint16 port = TestHttpsServer::unusedPort();
        m_server.start(QStringLiteral(VELLUMOR_SERVER_BINARY),
                       {QStringLiteral("--home"), home.path(), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--port"), QString::number(port)});
        // A program that cannot be started at all fails the test at once. The loop tries again
        // only for a server that started and then exited.
        QVERIFY2(m_server.waitForStarted(30000), qPrintable(m_server.errorString()));
        // The server prints one line once it listens.
        while (m_server.state() == QProcess::Running && !m_server.canReadLine())
            m_server.waitForReadyRead(1000);
        // The wait above ends with a line to read or with the end of the process. Without a line
        // the address stays empty, and the old process has to be finished before start() can be
        // called again.
        if (m_server.canReadLine())
            m_url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        else
            m_server.waitForFinished(5000);
    }
    QVERIFY2(!m_url.isEmpty(), "vellumor-server did not start listening");
}

void SyncServerIntegrationTest::cleanupTestCase()
{
    // There is nothing to stop if the server has already exited.
    if (m_server.state() == QProcess::NotRunning)
        return;
    // The server is first asked to stop and gets 10 seconds for it. If it is still running after
    // that, it is killed, so it does not outlive the tests.
    m_server.terminate();
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(10000);
    }
}

void SyncServerIntegrationTest::healthIsTrue()
{
    QVERIFY(await(client().health()));
}

void SyncServerIntegrationTest::emptySlotHasNoRecord()
{
    const auto fetched = await(client().fetch(QStringLiteral("00000000-0000-0000-0000-000000000000")));
    QVERIFY(fetched.has_value());
    // The request succeeds and the record inside is empty: an unused slot is not an error.
    QVERIFY(!fetched->has_value());
}

void SyncServerIntegrationTest::pushThenFetchRoundTrip()
{
    const SyncClient syncClient = client();
    const QString slot = freshSlot();
    // Big enough to need several TLS records and reads; Base64 of random bytes contains "/" and "+".
    const QByteArray first = randomBlob(512 * 1024);
    const QByteArray second = QByteArray(R"({"format":1,"payload":"\u4e2d/+="})");

    // Five minutes of slack on either side allow for a server time that is rounded or slightly
    // different from the client's.
    const Timestamp before = Timestamp::now().addingSeconds(-300);
    const auto firstRevision = await(syncClient.push(slot, 0, first));
    QVERIFY(firstRevision.has_value());
    const auto fetchedFirst = await(syncClient.fetch(slot));
    QVERIFY(fetchedFirst && *fetchedFirst);
    QCOMPARE((*fetchedFirst)->revision, *firstRevision);
    QVERIFY((*fetchedFirst)->blob == first);
    QVERIFY((*fetchedFirst)->updatedAt >= before);
    QVERIFY((*fetchedFirst)->updatedAt <= Timestamp::now().addingSeconds(300));

    // A push names the revision it builds on, so the one returned by the first push is passed
    // here. With 0 again it would be refused as a conflict.
    const auto secondRevision = await(syncClient.push(slot, *firstRevision, second));
    QVERIFY(secondRevision.has_value());
    QVERIFY(*secondRevision != *firstRevision);
    const auto fetchedSecond = await(syncClient.fetch(slot));
    QVERIFY(fetchedSecond && *fetchedSecond);
    QCOMPARE((*fetchedSecond)->revision, *secondRevision);
    QCOMPARE((*fetchedSecond)->blob, second);
}

void SyncServerIntegrationTest::staleBaseRevisionIsAConflict()
{
    const SyncClient syncClient = client();
    const QString slot = freshSlot();
    const ClientError conflict = ClientError::of(ClientError::Code::conflict);

    // An empty slot counts as revision 0, so any other base is stale.
    const auto onEmpty = await(syncClient.push(slot, 5, "never stored"));
    QVERIFY(!onEmpty);
    QCOMPARE(onEmpty.error(), conflict);

    // Base revision 0 is accepted only for an empty slot, so this also shows that the refused push
    // stored nothing.
    const auto stored = await(syncClient.push(slot, 0, "stored"));
    QVERIFY(stored.has_value());
    // The base is still 0 although the slot now holds a record, as if a second device had not seen
    // the first one's push.
    const auto stale = await(syncClient.push(slot, 0, "lost update"));
    QVERIFY(!stale);
    QCOMPARE(stale.error(), conflict);

    const auto fetched = await(syncClient.fetch(slot));
    QVERIFY(fetched && *fetched);
    QCOMPARE((*fetched)->revision, *stored);
    QCOMPARE((*fetched)->blob, QByteArray("stored"));
}

void SyncServerIntegrationTest::wrongTokenIsUnauthorized()
{
    const QString slot = freshSlot();
    QVERIFY(await(client().push(slot, 0, "owned")).has_value());

    const ClientError unauthorized = ClientError::of(ClientError::Code::unauthorized);
    // An unrelated token, an empty one, and the right one in upper case, which shows that the
    // comparison respects case.
    for (const QString &token : {QStringLiteral("wrong-token"), QString(), serverToken.toUpper()}) {
        const SyncClient intruder = client(token);
        const auto fetched = await(intruder.fetch(slot));
        QVERIFY(!fetched);
        QCOMPARE(fetched.error(), unauthorized);
        // The slot is already filled, so base revision 0 would be a conflict for a client with the
        // right token. Getting unauthorized instead shows that the token is checked first.
        const auto pushed = await(intruder.push(slot, 0, "overwrite"));
        QVERIFY(!pushed);
        QCOMPARE(pushed.error(), unauthorized);
    }
    const auto fetched = await(client().fetch(slot));
    QVERIFY(fetched && *fetched);
    QCOMPARE((*fetched)->blob, QByteArray("owned"));
}

void SyncServerIntegrationTest::wrongPinIsANetworkError()
{
    // The pin has the length of a real fingerprint, so the connection fails because the
    // certificate does not match and not because of the pin's form.
    const SyncClient pinnedElsewhere(m_url, serverToken, QString(64, QLatin1Char('0')));
    QVERIFY(!await(pinnedElsewhere.health()));
    // health() gives only true or false. The fetch shows the reason: a refused certificate is
    // reported as a network error, not as a wrong token.
    const auto fetched = await(pinnedElsewhere.fetch(freshSlot()));
    QVERIFY(!fetched);
    QCOMPARE(fetched.error(), ClientError::of(ClientError::Code::networkError));
}

QTEST_GUILESS_MAIN(SyncServerIntegrationTest)
#include "SyncServerIntegrationTest.moc"
