// The sync settings form's connection test and fingerprint probe against the real vellumor-server,
// started on a free loopback port with a throw-away home folder and certificate.
#include "SyncSettingsModel.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString serverToken = QStringLiteral("settings-token-7d2e");

enum class Address { server, http, nothingListening };
} // namespace

Q_DECLARE_METATYPE(Address)

class tst_SyncSettingsWithServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void testConnection_data();
    void testConnection();
    void probeReadsTheServersFingerprint();
    void probeWithoutTls_data();
    void probeWithoutTls();

private:
    QString address(Address which) const;

    QTemporaryDir m_home;
    std::optional<TestCertificate> m_certificate;
    QProcess m_server;
    QUrl m_url;
};

void tst_SyncSettingsWithServer::initTestCase()
{
    QVERIFY(m_home.isValid());
    const QDir home(m_home.path());
    m_certificate = TestCertificates::selfSigned(home.path(), QStringLiteral("cert"));
    QVERIFY(m_certificate);
    QVERIFY(QFile::rename(m_certificate->keyPath, home.filePath(QStringLiteral("key.pem"))));
    QFile config(home.filePath(QStringLiteral("config.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject {{QStringLiteral("token"), serverToken}}).toJson());
    config.close();

    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The free port may be taken again before the server binds it; then the server exits and we try another.
    for (int attempt = 0; attempt < 5 && m_url.isEmpty(); ++attempt) {
        const quint16 port = TestHttpsServer::unusedPort();
        m_server.start(QStringLiteral(VELLUMOR_SERVER_BINARY),
                       {QStringLiteral("--home"), home.path(), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(m_server.waitForStarted(30000), qPrintable(m_server.errorString()));
        // The server prints one line once it listens.
        while (m_server.state() == QProcess::Running && !m_server.canReadLine())
            m_server.waitForReadyRead(1000);
        if (m_server.canReadLine())
            m_url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        else
            m_server.waitForFinished(5000);
    }
    QVERIFY2(!m_url.isEmpty(), "vellumor-server did not start listening");
}

void tst_SyncSettingsWithServer::cleanupTestCase()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(10000);
    }
}

QString tst_SyncSettingsWithServer::address(Address which) const
{
    switch (which) {
    case Address::server:
        return m_url.toString();
    case Address::http: {
        QUrl plain = m_url;
        plain.setScheme(QStringLiteral("http"));
        return plain.toString();
    }
    case Address::nothingListening:
        return QStringLiteral("https://127.0.0.1:%1").arg(TestHttpsServer::unusedPort());
    }
    return {};
}

void tst_SyncSettingsWithServer::testConnection_data()
{
    QTest::addColumn<Address>("address");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("pin"); // "server": the server's fingerprint; "SERVER:": upper case with ":"
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("success");

    const QString connected = QStringLiteral("连接成功，认证有效");
    const QString unreachable = QStringLiteral("无法连接（检查地址、指纹与网络）");
    QTest::newRow("all good") << Address::server << serverToken << QStringLiteral("server") << connected << true;
    QTest::newRow("pin typed upper case with colons")
        << Address::server << serverToken << QStringLiteral("SERVER:") << connected << true;
    QTest::newRow("wrong token") << Address::server << QStringLiteral("guess") << QStringLiteral("server")
                                 << QStringLiteral("服务器可达但 Token 无效") << false;
    QTest::newRow("another server's pin")
        << Address::server << serverToken << QString(64, u'0') << unreachable << false;
    // Without a pin no server is trusted, and nothing is sent.
    QTest::newRow("no pin") << Address::server << serverToken << QString() << unreachable << false;
    QTest::newRow("nothing listening") << Address::nothingListening << serverToken << QStringLiteral("server")
                                       << unreachable << false;
    // The client sends nothing over plain HTTP.
    QTest::newRow("http address") << Address::http << serverToken << QStringLiteral("server") << unreachable << false;
}

void tst_SyncSettingsWithServer::testConnection()
{
    QFETCH(Address, address);
    QFETCH(QString, token);
    QFETCH(QString, pin);
    QString fingerprint = pin;
    if (pin == QStringLiteral("server")) {
        fingerprint = m_certificate->fingerprint();
    } else if (pin == QStringLiteral("SERVER:")) {
        const QString digits = m_certificate->fingerprint().toUpper();
        fingerprint.clear();
        for (qsizetype i = 0; i < digits.size(); i += 2)
            fingerprint += digits.mid(i, 2) + (i + 2 < digits.size() ? QStringLiteral(":") : QString());
    }

    SyncSettingsModel model;
    model.setServerURL(this->address(address));
    model.setToken(token);
    model.setFingerprint(fingerprint);
    // A plain-http address fails before anything is sent, so the test may end within the call.
    QList<bool> testingStates;
    bool buttonDisabledWhileTesting = false;
    connect(&model, &SyncSettingsModel::testingChanged, this, [&] {
        testingStates.append(model.testing());
        if (model.testing())
            buttonDisabledWhileTesting = !model.canTest() && !model.testResult();
    });

    model.testConnection();

    QTRY_COMPARE_WITH_TIMEOUT(testingStates, QList<bool>({true, false}), 30000);
    QVERIFY(buttonDisabledWhileTesting);
    QTEST(model.testResultText(), "result");
    QTEST(model.testSuccess(), "success");
    QVERIFY(model.canTest());
}

void tst_SyncSettingsWithServer::probeReadsTheServersFingerprint()
{
    SyncSettingsModel model;
    model.setServerURL(m_url.toString());
    model.setFingerprint(QStringLiteral("typed earlier"));
    QVERIFY(model.canProbe());

    model.probeCert();
    QVERIFY(model.probingFingerprint());
    QVERIFY(!model.canProbe()); // the button waits for the probe
    QVERIFY(!model.testResult());

    QTRY_VERIFY_WITH_TIMEOUT(!model.probingFingerprint(), 30000);
    QCOMPARE(model.fingerprint(), m_certificate->fingerprint());
    QCOMPARE(model.testResult(), std::optional(QStringLiteral("已获取指纹，请与 Mac 终端核对")));
    QVERIFY(model.testSuccess());
    QVERIFY(model.canProbe());

    // The probed fingerprint is what the connection test then trusts.
    model.setToken(serverToken);
    model.testConnection();
    QTRY_VERIFY_WITH_TIMEOUT(!model.testing(), 30000);
    QCOMPARE(model.testResult(), std::optional(QStringLiteral("连接成功，认证有效")));
}

void tst_SyncSettingsWithServer::probeWithoutTls_data()
{
    QTest::addColumn<Address>("address");
    QTest::newRow("nothing listening") << Address::nothingListening;
    QTest::newRow("http address") << Address::http;
}

void tst_SyncSettingsWithServer::probeWithoutTls()
{
    QFETCH(Address, address);
    SyncSettingsModel model;
    model.setServerURL(this->address(address));
    model.setFingerprint(QStringLiteral("kept"));

    model.probeCert();
    QTRY_VERIFY_WITH_TIMEOUT(!model.probingFingerprint(), 30000);

    QCOMPARE(model.testResult(), std::optional(QStringLiteral("无法获取证书指纹（服务器未启用 HTTPS？）")));
    QVERIFY(!model.testSuccess());
    QCOMPARE(model.fingerprint(), QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(tst_SyncSettingsWithServer)
#include "tst_SyncSettingsWithServer.moc"
