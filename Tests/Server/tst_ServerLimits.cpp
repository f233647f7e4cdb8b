// What a client may take from vellumor-server before its token is checked, driven against the real
// binary: heads that never end or break a limit are refused or cut off while the server's memory stays
// flat and other clients are served; slow clients cost the server no thread, so 256 of them trickling
// bytes do not slow down a client with real work; one address cannot take all the connections.

#include "ServerTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The resident memory of a process in KiB, from /proc; -1 when it cannot be read.
qint64 residentKiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// A TLS connection from `sourceAddress` (any loopback address) to the server; false if it fails.
bool connectEncrypted(QSslSocket &socket, quint16 port, const QSslCertificate &certificate,
                      const QString &sourceAddress = {}, int timeoutMs = 10000)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificate});
    socket.setSslConfiguration(configuration);
    if (!sourceAddress.isEmpty() && !socket.bind(QHostAddress(sourceAddress), 0)) {
        return false;
    }
    socket.connectToHostEncrypted(u"127.0.0.1"_s, port);
    return socket.waitForEncrypted(timeoutMs);
}

} // namespace

class tst_ServerLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oversizedHeads_data();
    void oversizedHeads();
    void tricklingClientsDoNotHoldUpOthers();
    void oneAddressCannotTakeEveryConnection();

private:
    bool healthAnswers() const
    {
        return exchange(m_server->port(), HttpRequest {}, m_home->certificate(), 5000).status == 200;
    }

    std::unique_ptr<ServerHome> m_home;
    std::unique_ptr<ServerProcess> m_server;
};

void tst_ServerLimits::initTestCase()
{
    m_home = std::make_unique<ServerHome>();
    QVERIFY(m_home->isValid());
    m_server = std::make_unique<ServerProcess>(m_home->path());
    QVERIFY2(m_server->start(), m_server->standardError().constData());
}

void tst_ServerLimits::cleanupTestCase()
{
    if (m_server) {
        QVERIFY(m_server->stop());
    }
}

void tst_ServerLimits::oversizedHeads_data()
{
    QTest::addColumn<QByteArray>("start"); // sent once
    QTest::addColumn<QByteArray>("repeat"); // then sent again and again
    QTest::addColumn<int>("repeatCount"); // how often; 0: until the server closes (or 64 MiB went out)
    QTest::addColumn<QByteArray>("end");

    const QByteArray requestLine = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::newRow("never-ending request line") << QByteArray("GET /") << QByteArray(16384, 'a') << 0 << QByteArray();
    QTest::newRow("never-ending header") << requestLine + "X-Filler: " << QByteArray(16384, 'b') << 0 << QByteArray();
    QTest::newRow("10,000 short headers") << requestLine << QByteArray("X-A: b\r\n") << 10000 << QByteArray("\r\n");
    // Every line within its limit and fewer than 100 fields, but 70 KiB in all.
    QTest::newRow("70 KiB head") << requestLine << "X-Filler: " + QByteArray(7 * 1024, 'c') + "\r\n"
                                 << 10 << QByteArray("\r\n");
}

void tst_ServerLimits::oversizedHeads()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, repeat);
    QFETCH(int, repeatCount);
    QFETCH(QByteArray, end);

    const qint64 idle = residentKiB(m_server->pid());
    QVERIFY(idle > 0);
    constexpr qint64 allowedGrowthKiB = 32 * 1024;
    constexpr qint64 neverEndingCap = 64 * 1024 * 1024;
    qint64 peak = idle;

    QSslSocket socket;
    QVERIFY2(connectEncrypted(socket, m_server->port(), m_home->certificate()), qPrintable(socket.errorString()));
    QByteArray received;
    const auto connected = [&] {
        return socket.state() == QAbstractSocket::ConnectedState;
    };
    // Writes until the server closes; now and then checks the server's memory and that another client
    // is still served.
    qint64 sent = 0;
    qint64 nextCheck = 0;
    QElapsedTimer timer;
    timer.start();
    const auto send = [&](const QByteArray &bytes) {
        socket.write(bytes);
        while (connected() && socket.bytesToWrite() > 0 && timer.elapsed() < 30000) {
            socket.waitForBytesWritten(200);
        }
        received += socket.readAll();
        sent += bytes.size();
        if (sent >= nextCheck) {
            nextCheck = sent + 1024 * 1024;
            peak = qMax(peak, residentKiB(m_server->pid()));
            QVERIFY2(healthAnswers(), "/health did not answer while the head was sent");
        }
    };
    send(start);
    for (int i = 0; connected() && (repeatCount == 0 ? sent < neverEndingCap : i < repeatCount); ++i) {
        send(repeat);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    if (connected()) {
        send(end);
    }
    // The server answers (a 4xx) or closes; either way it closes well before this side gives up.
    while (connected() && timer.elapsed() < 30000) {
        socket.waitForReadyRead(200);
        received += socket.readAll();
    }
    received += socket.readAll();
    peak = qMax(peak, residentKiB(m_server->pid()));

    QVERIFY2(!connected(), "the server kept reading a head over its limits");
    QVERIFY2(received.isEmpty() || received.startsWith("HTTP/1.1 4"), received.left(200).constData());
    QVERIFY2(sent < neverEndingCap, "the server read 64 MiB of one head");
    const QByteArray figures = u"resident memory: %1 KiB idle, %2 KiB at most while %3 bytes were sent"_s.arg(idle)
                                   .arg(peak)
                                   .arg(sent)
                                   .toUtf8();
    QVERIFY2(peak <= idle + allowedGrowthKiB, figures.constData());
    QVERIFY(healthAnswers());
}

void tst_ServerLimits::tricklingClientsDoNotHoldUpOthers()
{
    // 256 TLS connections, 16 from each of 16 loopback addresses (so the per-address cap is not what
    // protects the server), each sending its request head one byte every 2 s.
    constexpr int addresses = 16;
    constexpr int perAddress = 16;
    // The slot exists beforehand: the first store of a fresh database sets up its files, which is not what
    // is timed here.
    const QByteArray slot = "trickle";
    const HttpReply first
        = exchange(m_server->port(), putVault(slot, 0, "first", m_home->token()), m_home->certificate());
    QCOMPARE(first.status, 200);
    const qint64 firstRevision = first.json().value(u"revision").toInteger();

    std::vector<std::unique_ptr<QSslSocket>> slow;
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    // One handshake after another: 256 started at once can leave some unfinished at their head deadline
    // on a slow machine (a sanitizer build).
    for (int a = 0; a < addresses; ++a) {
        for (int i = 0; i < perAddress; ++i) {
            auto socket = std::make_unique<QSslSocket>();
            QVERIFY2(connectEncrypted(*socket, m_server->port(), m_home->certificate(), u"127.0.0.%1"_s.arg(a + 2)),
                     qPrintable(socket->errorString()));
            slow.push_back(std::move(socket));
        }
    }
    const QByteArray head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int position = 0;
    QTimer trickle;
    const auto sendByte = [&] {
        for (const auto &socket : slow) {
            socket->write(head.mid(position % head.size(), 1));
        }
        ++position;
    };
    QObject::connect(&trickle, &QTimer::timeout, sendByte);
    sendByte();
    trickle.start(2000);
    QVERIFY(std::all_of(slow.begin(), slow.end(),
                        [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; })
            || sinceConnect.elapsed() > 9000);

    // Meanwhile another client stores and reads back 20 times, each request within a second (three in a
    // sanitizer build, whose server does everything several times more slowly).
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 maxRequestMs = 3000;
#else
    constexpr qint64 maxRequestMs = 1000;
#endif
    std::atomic<bool> clientDone {false};
    QStringList failures;
    std::thread client([&] {
        qint64 revision = firstRevision;
        for (int i = 0; i < 20 && failures.isEmpty(); ++i) {
            const QByteArray blob = blobFor(slot, i, 3000);
            QElapsedTimer timer;
            timer.start();
            const HttpReply put = exchange(m_server->port(), putVault(slot, revision, blob, m_home->token()),
                                           m_home->certificate(), 5000);
            const qint64 putTime = timer.restart();
            const HttpReply get
                = exchange(m_server->port(), getVault(slot, m_home->token()), m_home->certificate(), 5000);
            const qint64 getTime = timer.elapsed();
            if (put.status != 200 || get.status != 200 || get.blob() != blob) {
                failures << u"round %1: PUT %2, GET %3 %4"_s.arg(i).arg(put.status).arg(get.status).arg(get.error);
            } else if (putTime >= maxRequestMs || getTime >= maxRequestMs) {
                failures << u"round %1: PUT took %2 ms, GET %3 ms"_s.arg(i).arg(putTime).arg(getTime);
            }
            revision = put.json().value(u"revision").toInteger();
        }
        clientDone = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(clientDone.load(), 60000);
    client.join();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"; "_s)));
    // The slow connections were all still there while the client worked, unless the machine was so slow
    // that their head deadline (10 s) has come meanwhile.
    const auto allConnected = [&] {
        return std::all_of(slow.begin(), slow.end(),
                           [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
    };
    QVERIFY(allConnected() || sinceConnect.elapsed() > 9000);

    // The head has to arrive within its deadline (10 s from the connection), however steadily its bytes come.
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(slow.begin(), slow.end(),
                                          [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }),
                             30000);
    QVERIFY2(sinceConnect.elapsed() < 40000, "trickling connections outlived the head deadline by far");
    trickle.stop();
    QVERIFY(healthAnswers());
}

void tst_ServerLimits::oneAddressCannotTakeEveryConnection()
{
    // Silent TCP connections from one address, more than it may hold: those over the cap are closed at
    // once, and a client from another address is served meanwhile.
    constexpr int cap = 128;
    std::vector<std::unique_ptr<QTcpSocket>> hogs;
    for (int i = 0; i < cap + 16; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(u"127.0.0.40"_s), 0));
        socket->connectToHost(u"127.0.0.1"_s, m_server->port());
        QVERIFY(socket->waitForConnected(10000));
        hogs.push_back(std::move(socket));
    }
    const auto open = [&] {
        return std::count_if(hogs.begin(), hogs.end(),
                             [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(open(), cap, 10000);
    QVERIFY(healthAnswers());
    hogs.clear();
}

QTEST_GUILESS_MAIN(tst_ServerLimits)
#include "tst_ServerLimits.moc"
