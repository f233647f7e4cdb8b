// The sync settings form's connection test and fingerprint probe against the real vellumor-server,
// started on a free loopback port with a throw-away home folder and certificate.
#include "AppFixture.h"
#include "RealSyncServer.h"
#include "TestHttpsServer.h"
#include "Views/Settings/SyncSettingsModel.h"

#include <QtTest>

namespace {
const QString serverToken = RealSyncServer::token.toString();

// The kind of address a row wants. address() turns it into a URL when the case runs, so the unused
// port is picked just before it is needed and not while the rows are being built.
enum class Address { server, http, nothingListening };
} // namespace

// Lets QTest::addColumn and QFETCH carry the enum as a column type. The macro specialises a global
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Address)

class tst_SyncSettingsWithServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void testConnection_data();
    void testConnection();
    void probeReadsTheServersFingerprint();
    void probeWithoutTls_data();
    void probeWithoutTls();

private:
    QString address(Address which) const;

    // One server process serves all cases. The path of its program comes from a macro that the
    // build has to define as a string literal.
    RealSyncServer m_server {QStringLiteral(VELLUMOR_SERVER_BINARY)};
    // The state the form is made with; its own sync settings play no part in the checks.
    AppFixture m_app;
    // Both are filled by initTestCase() and only read afterwards.
    QUrl m_url;
    QString m_fingerprint;
};

void tst_SyncSettingsWithServer::initTestCase()
{
    // If a check fails in initTestCase(), Qt Test skips the remaining cases, so none of them runs
    // against a server that is not there.
    QVERIFY(m_server.start());
    // Has to come before the cases, which dereference m_app.appState without checking it.
    m_app.start();
    m_url = m_server.url();
    m_fingerprint = m_server.certificate().fingerprint();
}

QString tst_SyncSettingsWithServer::address(Address which) const
{
    switch (which) {
    case Address::server:
        return m_url.toString();
    case Address::http: {
        // Only the scheme changes. Host and port stay those of the running server, so the case
        // fails because of plain HTTP and not because nobody listens there.
        QUrl plain = m_url;
        plain.setScheme(QStringLiteral("http"));
        return plain.toString();
    }
    case Address::nothingListening:
        return QStringLiteral("https://127.0.0.1:%1").arg(TestHttpsServer::unusedPort());
    }
    // Reached only by a value outside the enum. Without a default label the compiler can warn when
    // a new enumerator is not handled above.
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
    // One text for every case in which no trusted connection comes about: wrong or missing pin,
    // nobody listening, plain HTTP. Only a server that was reached and refused the token gets a
    // message of its own.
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
        fingerprint = m_fingerprint;
    } else if (pin == QStringLiteral("SERVER:")) {
        const QString digits = m_fingerprint.toUpper();
        fingerprint.clear();
        // Puts a colon after every pair but the last: with 64 digits the pair at i = 62 gets none,
        // because 64 < 64 is false.
        for (qsizetype i = 0; i < digits.size(); i += 2)
            fingerprint += digits.mid(i, 2) + (i + 2 < digits.size() ? QStringLiteral(":") : QString());
    }

    SyncSettingsModel model(*m_app.appState);
    model.setServerURL(this->address(address));
    model.setToken(token);
    model.setFingerprint(fingerprint);
    // A plain-http address fails before anything is sent, so the test may end within the call.
    QList<bool> testingStates;
    bool buttonDisabledWhileTesting = false;
    // The state is read inside the signal because it may be over before the wait below first
    // looks. When testing turns on, the button must already be disabled and the previous result
    // gone.
    connect(&model, &SyncSettingsModel::testingChanged, this, [&] {
        testingStates.append(model.testing());
        if (model.testing())
            buttonDisabledWhileTesting = !model.canTest() && !model.testResult();
    });

    model.testConnection();

    // Waits for exactly one change to on and one to off. A repeated signal would add an entry and
    // fail the comparison. The limit is 30 seconds because a real connection attempt is involved.
    QTRY_COMPARE_WITH_TIMEOUT(testingStates, QList<bool>({true, false}), 30000);
    QVERIFY(buttonDisabledWhileTesting);
    QTEST(model.testResultText(), "result");
    QTEST(model.testSuccess(), "success");
    QVERIFY(model.canTest());
}

void tst_SyncSettingsWithServer::probeReadsTheServersFingerprint()
{
    SyncSettingsModel model(*m_app.appState);
    model.setServerURL(m_url.toString());
    // Text that is no fingerprint must not stop the probe, and a successful probe overwrites it.
    model.setFingerprint(QStringLiteral("typed earlier"));
    QVERIFY(model.canProbe());

    model.probeCert();
    // The answer can only arrive through the event loop, so directly after the call the probe is
    // still under way.
    QVERIFY(model.probingFingerprint());
    QVERIFY(!model.canProbe()); // the button waits for the probe
    QVERIFY(!model.testResult());

    QTRY_VERIFY_WITH_TIMEOUT(!model.probingFingerprint(), 30000);
    QCOMPARE(model.fingerprint(), m_fingerprint);
    QCOMPARE(model.testResult(), std::optional(QStringLiteral("已获取指纹，请与服务器终端核对")));
    QVERIFY(model.testSuccess());
    QVERIFY(model.canProbe());

    // The probed fingerprint is what the connection test then trusts.
    model.setToken(serverToken);
    // Uses the fields as they stand in the form, since nothing has been saved here. The wait below
    // relies on testing() being true already when this call returns.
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

// A probe that gets no certificate reports the same text whether nobody listens or the address is
// plain HTTP, and it leaves the fingerprint field alone. Clearing the field would cost the user a
// pin that may still be right.
void tst_SyncSettingsWithServer::probeWithoutTls()
{
    QFETCH(Address, address);
    SyncSettingsModel model(*m_app.appState);
    model.setServerURL(this->address(address));
    model.setFingerprint(QStringLiteral("kept"));

    model.probeCert();
    // Also passes when the probe has ended within the call, so it suits an address that is refused
    // at once as well as one that has to time out.
    QTRY_VERIFY_WITH_TIMEOUT(!model.probingFingerprint(), 30000);

    QCOMPARE(model.testResult(), std::optional(QStringLiteral("无法获取证书指纹（服务器未启用 HTTPS？）")));
    QVERIFY(!model.testSuccess());
    QCOMPARE(model.fingerprint(), QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(tst_SyncSettingsWithServer)
#include "tst_SyncSettingsWithServer.moc"
