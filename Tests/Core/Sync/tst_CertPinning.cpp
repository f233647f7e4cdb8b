/*
 * Checks that a certificate pin decides whether the client talks to a server, and that a server's
 * fingerprint can be read without sending it anything. Certificates made once in initTestCase(),
 * one self-signed and one leaf issued by an authority, are presented by local TLS servers that
 * record what they receive. The tests compare the pinning decision with the outcome of real
 * requests and with the bytes that reached the server. Some of them add the authority to the
 * process-wide TLS defaults, which cleanup() restores after a test or data row.
 */
#include "Await.h"
#include "Sync/CertPinning.h"
#include "Sync/SyncClient.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using Response = TestHttpsServer::Response;

namespace {

// The fingerprint as the openssl command prints it: "sha256 Fingerprint=AB:CD:...".
QString opensslFingerprint(const QString &certificatePath)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-in"), certificatePath, QStringLiteral("-noout"),
                   QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    // If openssl is missing or takes too long the result is empty, which matches no real
    // fingerprint, so the comparison fails.
    if (!openssl.waitForFinished(30000))
        return {};
    const QString output = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    // Keeps what follows the first "=", so "sha256 Fingerprint=AB:CD" gives "AB:CD".
    return output.mid(output.indexOf(QLatin1Char('=')) + 1);
}

// Collects what a probe reports. Counting the calls separately tells "not reported yet" from
// "reported without a fingerprint", since the fingerprint is empty in both cases.
struct ProbeOutcome
{
    int calls = 0;
    std::optional<QString> fingerprint;
};

std::shared_ptr<ProbeOutcome> startProbe(const QUrl &url)
{
    // The callback holds its own reference to the outcome, so a report that arrives after a failed
    // check has ended the test still writes to valid memory.
    auto outcome = std::make_shared<ProbeOutcome>();
    CertPinningDelegate::probeFingerprint(url, [outcome](std::optional<QString> fingerprint) {
        ++outcome->calls;
        outcome->fingerprint = std::move(fingerprint);
    });
    return outcome;
}

// The probe reports later, never from inside the call, then exactly once; the limit is far beyond the probe's
// own 8 seconds, and the short wait afterwards gives a second report the chance to show up.
#define WAIT_FOR_SINGLE_REPORT(outcome)                                                                                \
    QCOMPARE((outcome)->calls, 0);                                                                                     \
    QTRY_COMPARE_WITH_TIMEOUT((outcome)->calls, 1, 30000);                                                             \
    QTest::qWait(300);                                                                                                 \
    QCOMPARE((outcome)->calls, 1)

} // namespace

class tst_CertPinning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void fingerprintIsSha256OfTheDerBytes();
    void pinForms_data();
    void pinForms();
    void serverTrustedBySystemButNotPinnedReceivesNoByte_data();
    void serverTrustedBySystemButNotPinnedReceivesNoByte();

    void probeReadsTheLeafAndSendsNothing_data();
    void probeReadsTheLeafAndSendsNothing();
    void probeEndsOnceWithoutFingerprint_data();
    void probeEndsOnceWithoutFingerprint();

private:
    bool startChainServer(TestHttpsServer &server) const
    {
        return server.start(TestHttpsServer::Mode::tls, m_chain->chain(), m_chain->leaf.key);
    }
    // Changes the default configuration of the whole process, so it has to be called before the
    // connection that should trust the authority is made. Without the reset in cleanup() later
    // tests would trust it as well.
    void trustAuthorityAsSystemRoot() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(m_chain->authority.certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    QTemporaryDir m_directory;
    std::optional<TestCertificate> m_selfSigned;
    std::optional<TestCertificates::AuthorityAndLeaf> m_chain;
    QSslConfiguration m_originalConfiguration;
};

void tst_CertPinning::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_selfSigned = TestCertificates::selfSigned(m_directory.path());
    QVERIFY(m_selfSigned);
    m_chain = TestCertificates::authorityAndLeaf(m_directory.path());
    QVERIFY(m_chain);
    // Saved before a test has changed the defaults, so that cleanup() has the original to go back
    // to.
    m_originalConfiguration = QSslConfiguration::defaultConfiguration();
}

void tst_CertPinning::cleanup()
{
    QSslConfiguration::setDefaultConfiguration(m_originalConfiguration);
}

void tst_CertPinning::fingerprintIsSha256OfTheDerBytes()
{
    for (const TestCertificate &certificate : {*m_selfSigned, m_chain->leaf, m_chain->authority}) {
        const QString fingerprint = CertPinningDelegate::fingerprint(certificate.certificate);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(fingerprint).hasMatch());
        // The openssl command computes the expected value independently. Its upper-case output
        // with colons is brought to the form the code uses: 64 lower-case digits without
        // separators.
        QCOMPARE(fingerprint, opensslFingerprint(certificate.certificatePath).remove(QLatin1Char(':')).toLower());
    }
    // For a chain the fingerprint is that of the leaf, not of the authority's certificate that
    // comes with it. An empty chain gives no fingerprint.
    QCOMPARE(CertPinningDelegate::leafFingerprint(m_chain->chain()),
             std::optional<QString>(CertPinningDelegate::fingerprint(m_chain->leaf.certificate)));
    QCOMPARE(CertPinningDelegate::leafFingerprint({}), std::optional<QString>());
}

void tst_CertPinning::pinForms_data()
{
    QTest::addColumn<std::optional<QString>>("pin");
    QTest::addColumn<bool>("trusted");

    const QString leaf = m_chain->leaf.fingerprint();
    const QString printed = opensslFingerprint(m_chain->leaf.certificatePath); // "AB:CD:..."
    // Two copies are needed because replace() changes the string it is called on, and the printed
    // form is used unchanged in a row of its own.
    QString spaced = printed;
    QString dashed = printed;
    QTest::newRow("lower-case hex") << std::optional<QString>(leaf) << true;
    QTest::newRow("upper case with colons, as openssl prints it") << std::optional<QString>(printed) << true;
    QTest::newRow("upper case without colons") << std::optional<QString>(leaf.toUpper()) << true;
    // Gives a colon, 7 digits, two colons, 57 digits and a colon. It is accepted, so colons are
    // dropped wherever they stand and need not separate whole bytes.
    QTest::newRow("colons in odd places") << std::optional<QString>(
        QLatin1Char(':') + leaf.left(7) + QStringLiteral("::") + leaf.mid(7) + QLatin1Char(':'))
                                          << true;
    QTest::newRow("blanks between the bytes")
        << std::optional<QString>(spaced.replace(QLatin1Char(':'), QLatin1Char(' '))) << false;
    QTest::newRow("trailing blank") << std::optional<QString>(leaf + QLatin1Char(' ')) << false;
    QTest::newRow("dashes between the bytes")
        << std::optional<QString>(dashed.replace(QLatin1Char(':'), QLatin1Char('-'))) << false;
    QTest::newRow("one digit short") << std::optional<QString>(leaf.chopped(1)) << false;
    // The server does present this certificate, but as the issuer. A pin has to match the leaf, or
    // other certificates from the same authority would be accepted too.
    QTest::newRow("pin of the intermediate") << std::optional<QString>(m_chain->authority.fingerprint()) << false;
    QTest::newRow("empty pin") << std::optional<QString>(QString()) << false;
    // Nothing is left of this pin once the colons are dropped. Like an empty or missing pin it
    // must reject the server, not switch the check off.
    QTest::newRow("only colons") << std::optional<QString>(QStringLiteral(":::")) << false;
    QTest::newRow("no pin") << std::optional<QString>() << false;
}

void tst_CertPinning::pinForms()
{
    QFETCH(std::optional<QString>, pin);
    QFETCH(bool, trusted);

    // The decision is first tested alone on the list of certificates, which shows whether a
    // failure further down lies in the decision or in the way the client applies it.
    QCOMPARE(CertPinningDelegate(pin).trusts(m_chain->chain()), trusted);

    // The same decision on a real connection to a server presenting leaf and intermediate.
    TestHttpsServer server;
    QVERIFY(startChainServer(server));
    server.setHandler([](const TestHttpsServer::Request &) { return Response::json(200, {}); });
    const SyncClient client(server.url(), QStringLiteral("secret-token"), pin);
    QCOMPARE(await(client.health()), trusted);
    if (!trusted)
        QCOMPARE(server.receivedBytes(), QByteArray());
}

void tst_CertPinning::serverTrustedBySystemButNotPinnedReceivesNoByte_data()
{
    QTest::addColumn<std::optional<QString>>("pin");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("pin of the leaf") << std::optional<QString>(m_chain->leaf.fingerprint()) << true;
    QTest::newRow("pin of another certificate") << std::optional<QString>(m_selfSigned->fingerprint()) << false;
    QTest::newRow("pin of the intermediate") << std::optional<QString>(m_chain->authority.fingerprint()) << false;
    QTest::newRow("no pin") << std::optional<QString>() << false;
}

void tst_CertPinning::serverTrustedBySystemButNotPinnedReceivesNoByte()
{
    QFETCH(std::optional<QString>, pin);
    QFETCH(bool, trusted);

    // With the authority among the trusted roots, the handshake raises no certificate error at all: only the
    // second check, once the connection is encrypted, stands between the server and the request.
    trustAuthorityAsSystemRoot();
    TestHttpsServer server;
    QVERIFY(startChainServer(server));
    server.setHandler([](const TestHttpsServer::Request &) { return Response::json(200, R"({"revision":2})"); });
    {
        // A client without pinning goes first and must get through without a certificate error.
        // This proves that the authority really is trusted; otherwise the rejections below could
        // come from the ordinary certificate check and show nothing about the pin.
        QNetworkAccessManager plainManager;
        QSignalSpy errors(&plainManager, &QNetworkAccessManager::sslErrors);
        std::unique_ptr<QNetworkReply> reply(plainManager.get(QNetworkRequest(server.url())));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The request is carried out by the event loop, which first runs in this wait, so a spy
        // attached after get() does not miss the signal.
        QVERIFY(finished.wait(30000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
    }
    // The plain client has already sent a request, so the checks below compare with these values
    // and not with zero.
    const int requestsBefore = server.requests().size();
    const QByteArray bytesBefore = server.receivedBytes();

    const SyncClient client(server.url(), QStringLiteral("secret-token"), pin);
    const QString slot = QStringLiteral("00000000-0000-0000-0000-000000000000");
    QCOMPARE(await(client.health()), trusted);
    // The handler gives the same answer to whatever is asked, and its revision 2 is enough for the
    // push to count as successful. With a matching pin both calls therefore succeed, so a failure
    // in the other rows is due to the pin.
    QCOMPARE(await(client.push(slot, 1, "blob")).has_value(), trusted);
    if (!trusted) {
        QCOMPARE(server.requests().size(), requestsBefore);
        QCOMPARE(server.receivedBytes(), bytesBefore);
        const auto fetched = await(client.fetch(slot));
        QVERIFY(!fetched);
        QCOMPARE(fetched.error(), SyncClient::ClientError::of(SyncClient::ClientError::Code::networkError));
    }
}

void tst_CertPinning::probeReadsTheLeafAndSendsNothing_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("basePath");
    QTest::newRow("self-signed") << QStringLiteral("self-signed") << QString();
    QTest::newRow("leaf and intermediate") << QStringLiteral("chain") << QString();
    // A trusted chain raises no certificate error during the handshake, so a probe that picked up
    // the fingerprint only from such an error would find nothing in this row.
    QTest::newRow("trusted by the system") << QStringLiteral("trusted chain") << QString();
    QTest::newRow("base address with a path") << QStringLiteral("self-signed") << QStringLiteral("/sync/");
}

void tst_CertPinning::probeReadsTheLeafAndSendsNothing()
{
    QFETCH(QString, server);
    QFETCH(QString, basePath);

    TestHttpsServer tls;
    QString expected;
    if (server == QLatin1String("self-signed")) {
        // This server presents a single certificate, which is its own leaf.
        QVERIFY(tls.start(TestHttpsServer::Mode::tls, {m_selfSigned->certificate}, m_selfSigned->key));
        expected = m_selfSigned->fingerprint();
    } else {
        if (server == QLatin1String("trusted chain"))
            trustAuthorityAsSystemRoot();
        QVERIFY(startChainServer(tls));
        expected = m_chain->leaf.fingerprint();
    }
    QUrl url = tls.url();
    // The path is empty in the other rows. The fingerprint must not depend on it, because the
    // certificate arrives before a path would be sent.
    url.setPath(basePath);

    const std::shared_ptr<ProbeOutcome> outcome = startProbe(url);
    WAIT_FOR_SINGLE_REPORT(outcome);
    QCOMPARE(outcome->fingerprint, std::optional<QString>(expected));
    QCOMPARE(tls.connectionCount(), 1);
    // The probe did connect, as the count above shows, yet no data reached the server: the
    // certificate comes with the handshake, before a request is sent.
    QCOMPARE(tls.receivedBytes(), QByteArray());
}

void tst_CertPinning::probeEndsOnceWithoutFingerprint_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("closed port") << QStringLiteral("closed port");
    QTest::newRow("server that does not speak TLS") << QStringLiteral("plain");
    QTest::newRow("silent server") << QStringLiteral("silent"); // waits out the probe's 8 seconds
    QTest::newRow("http address") << QStringLiteral("http");
    QTest::newRow("no host") << QStringLiteral("no host");
}

void tst_CertPinning::probeEndsOnceWithoutFingerprint()
{
    QFETCH(QString, server);

    // Stays unstarted in the rows for a closed port and for an address without a host, where
    // nothing should answer.
    TestHttpsServer listener;
    QUrl url;
    if (server == QLatin1String("closed port")) {
        url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(TestHttpsServer::unusedPort()));
    } else if (server == QLatin1String("no host")) {
        // Three slashes give a URL that has a scheme and a path but an empty host, so there is
        // nothing to connect to.
        url = QUrl(QStringLiteral("https:///health"));
    } else {
        // The silent row gets a server in silent mode. The http row shares the plain server with
        // the row for a server that does not speak TLS, and differs from it only in the scheme set
        // below.
        QVERIFY(listener.start(server == QLatin1String("silent") ? TestHttpsServer::Mode::silent
                                                                 : TestHttpsServer::Mode::plain));
        url = listener.url();
        if (server == QLatin1String("http"))
            url.setScheme(QStringLiteral("http"));
    }

    const std::shared_ptr<ProbeOutcome> outcome = startProbe(url);
    WAIT_FOR_SINGLE_REPORT(outcome);
    // The reasons differ, but the caller sees the same for all five rows: one report without a
    // fingerprint.
    QCOMPARE(outcome->fingerprint, std::optional<QString>());
    // A server was listening at this address, so a count of zero means that the probe turned the
    // http scheme down before connecting.
    if (server == QLatin1String("http"))
        QCOMPARE(listener.connectionCount(), 0);
}

QTEST_GUILESS_MAIN(tst_CertPinning)
#include "tst_CertPinning.moc"
