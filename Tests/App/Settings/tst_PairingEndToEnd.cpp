// One-click pairing from install to sync: Server/install.sh sets up the real server under a
// temporary HOME, the server runs where pairing looks for it (127.0.0.1:8484), and the sync
// settings screen pairs, tests the connection, probes the fingerprint and syncs an open vault.
#include "AppFixture.h"
#include "Await.h"
#include "Storage/InMemorySecretStore.h"
#include "Sync/SyncEngine.h"
#include "Views/Settings/SyncSettingsModel.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class tst_PairingEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void installPairTestProbeAndSync();
    void cleanup();

private:
    QProcess m_server;
};

void tst_PairingEndToEnd::cleanup()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(10000);
    }
}

void tst_PairingEndToEnd::installPairTestProbeAndSync()
{
    // Pairing always addresses the server's standard port on this computer.
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 8484))
            QSKIP("port 8484 of 127.0.0.1 is in use");
    }

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"VELLUMOR_SERVER_BIN"_s, QStringLiteral(VELLUMOR_SERVER_BINARY));
    environment.remove(u"XDG_CONFIG_HOME"_s);
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(u"bash"_s, {QStringLiteral(VELLUMOR_SERVER_INSTALL_SCRIPT), u"--no-service"_s});
    QVERIFY(install.waitForFinished(120000));
    const QString printed = QString::fromUtf8(install.readAll());
    QVERIFY2(install.exitCode() == 0, qPrintable(printed));
    const auto fingerprintLine
        = QRegularExpression(u"^  Certificate SHA-256: +([0-9a-f]{64})$"_s, QRegularExpression::MultilineOption)
              .match(printed);
    QVERIFY2(fingerprintLine.hasMatch(), qPrintable(printed));
    const QString printedFingerprint = fingerprintLine.captured(1);

    const QString serverHome = home.filePath(u".vellumor-server"_s);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral(VELLUMOR_SERVER_BINARY),
                   {u"--home"_s, serverHome, u"--bind"_s, u"127.0.0.1"_s, u"--port"_s, u"8484"_s});
    QVERIFY(m_server.waitForStarted(30000));
    // The server prints one line once it listens.
    while (m_server.state() == QProcess::Running && !m_server.canReadLine())
        m_server.waitForReadyRead(1000);
    QVERIFY2(m_server.canReadLine(), "vellumor-server did not start listening");

    // The application with a vault open; its sync runs over whatever settings the screen saves.
    AppFixture app;
    InMemorySecretStore secrets;
    const QUuid vaultID = app.addQuickVault(u"pairing password"_s);
    auto appEnvironment = app.environment();
    appEnvironment.secrets = &secrets;
    appEnvironment.makeSyncRunner = &SyncRunner::forSettings;
    AppState &state = app.start(appEnvironment);
    app.unlock(u"pairing password"_s);

    SyncSettingsModel model(state);
    model.setHomeFolder(home.path());
    QSignalSpy synced(state.vaultManager(), &VaultManager::lastSyncAtChanged);
    model.pairLocalServer();
    QCOMPARE(model.pairError(), std::nullopt);
    QCOMPARE(model.testResult(), std::optional(u"已自动配对本机服务器 ✅"_s));
    QCOMPARE(state.syncSettings().serverURLString, u"https://127.0.0.1:8484"_s);
    QCOMPARE(state.syncSettings().pinnedCertSHA256, printedFingerprint);
    QVERIFY(state.syncSettings().enabled);

    // Saving started a sync: the vault is on the server now.
    QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty() && !state.vaultManager()->syncInProgress(), 30000);
    QCOMPARE(state.syncStatusLine(), std::nullopt);
    const auto stored = await(state.syncSettings().makeClient()->fetch(SyncEngine::slotOf(vaultID)));
    QVERIFY(stored.has_value());
    QVERIFY(stored->has_value());
    QVERIFY((*stored)->revision > 0);

    model.testConnection();
    QTRY_VERIFY_WITH_TIMEOUT(!model.testing(), 30000);
    QCOMPARE(model.testResult(), std::optional(u"连接成功，认证有效"_s));
    QVERIFY(model.testSuccess());

    model.probeCert();
    QTRY_VERIFY_WITH_TIMEOUT(!model.probingFingerprint(), 30000);
    QCOMPARE(model.fingerprint(), printedFingerprint);
    QVERIFY(model.testSuccess());
}

QTEST_MAIN(tst_PairingEndToEnd)
#include "tst_PairingEndToEnd.moc"
