#include "RealSyncServer.h"

#include "TestHttpsServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/prctl.h>

RealSyncServer::RealSyncServer(QString binary)
    : m_binary(std::move(binary))
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that aborts (a time-out, a sanitizer report) must not leave the server running: it would keep
    // the test's output open, and the test runner would wait for it until its own limit.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

RealSyncServer::~RealSyncServer()
{
    stop();
}

bool RealSyncServer::start()
{
    if (!m_home.isValid())
        return false;
    const QDir home(m_home.path());
    m_certificate = TestCertificates::selfSigned(home.path(), QStringLiteral("cert"));
    if (!m_certificate || !QFile::rename(m_certificate->keyPath, home.filePath(QStringLiteral("key.pem"))))
        return false;
    QFile config(home.filePath(QStringLiteral("config.json")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // Owner only, as the installer leaves it: the server refuses a token that others can read.
    config.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    config.write(QJsonDocument(QJsonObject {{QStringLiteral("token"), token.toString()}}).toJson());
    config.close();

    // The free port may be taken again before the server binds it; then the server exits and we try another.
    for (int attempt = 0; attempt < 5 && m_url.isEmpty(); ++attempt) {
        const quint16 port = TestHttpsServer::unusedPort();
        if (launch(port))
            m_url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
    }
    if (m_url.isEmpty())
        qWarning("vellumor-server did not start listening");
    return !m_url.isEmpty();
}

bool RealSyncServer::launch(quint16 port)
{
    m_process.start(m_binary,
                    {QStringLiteral("--home"), m_home.path(), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"), QString::number(port)});
    if (!m_process.waitForStarted(30000)) {
        qWarning("vellumor-server did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    // The server prints one line once it listens.
    while (m_process.state() == QProcess::Running && !m_process.canReadLine())
        m_process.waitForReadyRead(1000);
    if (m_process.canReadLine()) {
        m_process.readAll();
        return true;
    }
    m_process.waitForFinished(5000);
    return false;
}

bool RealSyncServer::restart()
{
    stop();
    return !m_url.isEmpty() && launch(quint16(m_url.port()));
}

QString RealSyncServer::databasePath() const
{
    return QDir(m_home.path()).filePath(QStringLiteral("vaults.sqlite3"));
}

void RealSyncServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

SyncClient RealSyncServer::client(const QString &withToken) const
{
    return SyncClient(m_url, withToken, m_certificate->fingerprint());
}
