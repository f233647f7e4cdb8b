#pragma once

#include "Sync/SyncClient.h"
#include "TestCertificates.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

// The real vellumor-server, started on a free loopback port with a throw-away home folder
// (config.json with the token, cert.pem, key.pem) and stopped again on destruction.
class RealSyncServer
{
public:
    static constexpr QStringView token = u"integration-token-4f1c9b";

    // binary: the path of the vellumor-server executable.
    explicit RealSyncServer(QString binary);
    ~RealSyncServer();

    RealSyncServer(const RealSyncServer &) = delete;
    RealSyncServer &operator=(const RealSyncServer &) = delete;

    // Starts the server; false (with a warning) when it does not come up listening.
    [[nodiscard]] bool start();
    void stop();
    // Starts the stopped server again on the same port, home folder and certificate.
    [[nodiscard]] bool restart();
    // The server's database file inside its home folder (with its "-wal" and "-shm" companions).
    QString databasePath() const;

    const QUrl &url() const { return m_url; }
    const TestCertificate &certificate() const { return *m_certificate; }
    // A client with the server's token and certificate pin, unless given others.
    SyncClient client(const QString &withToken = token.toString()) const;

private:
    [[nodiscard]] bool launch(quint16 port);

    QString m_binary;
    QTemporaryDir m_home;
    std::optional<TestCertificate> m_certificate;
    QProcess m_process;
    QUrl m_url;
};
