#pragma once

// Drives the real vellumor-server binary: a home folder with a certificate made for the test, the
// process on an ephemeral loopback port, and a small HTTPS client that speaks raw HTTP/1.1 so tests can
// send exactly the bytes they mean (odd methods, chunked bodies, malformed JSON).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace ServerTest {

QString serverBinary();

// Runs a program to completion; false (with its output in `output`) when it fails.
bool runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                const QString &workingDirectory = {}, int timeoutMs = 60000);

// A temporary "~/.vellumor-server": config.json, and a fresh ECDSA P-256 certificate for 127.0.0.1.
class ServerHome
{
public:
    static constexpr const char *defaultToken = "test-token-7f3a9c2e5b1d4f6a8c0e2b4d6f8a1c3e";

    explicit ServerHome(const QJsonObject &extraConfig = {});

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QByteArray token() const { return m_token; }
    QSslCertificate certificate() const { return m_certificate; }

    // Rewrites config.json with the token and these members.
    void writeConfig(const QJsonObject &members);

private:
    QTemporaryDir m_dir;
    QByteArray m_token = defaultToken;
    QSslCertificate m_certificate;
    bool m_valid = false;
};

// One run of the server process.
class ServerProcess
{
public:
    explicit ServerProcess(const QString &home, const QStringList &extraArguments = {});
    ~ServerProcess();

    // Starts it with --bind 127.0.0.1 --port 0 (unless the extra arguments say otherwise) and waits
    // for the listen line.
    bool start(int timeoutMs = 30000);
    quint16 port() const { return m_port; }
    QString listenLine() const { return m_listenLine; }

    // SIGTERM (or SIGINT), then waits; true when it exited normally with status 0.
    bool stop(int signal = 15, int timeoutMs = 30000);
    void kill();
    // Waits for the process to end by itself; true once it is not running.
    bool waitForExit(int timeoutMs = 30000);
    bool isRunning() const;
    qint64 pid() const;

    // Everything the process wrote so far.
    QByteArray standardOutput();
    QByteArray standardError();
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QProcess &process() { return m_process; }

private:
    void collect();

    QProcess m_process;
    QStringList m_arguments;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QString m_listenLine;
    quint16 m_port = 0;
};

using HttpHeader = QPair<QByteArray, QByteArray>;

struct HttpRequest
{
    QByteArray method = "GET";
    QByteArray path = "/health";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool contentLength = true; // send Content-Length for a non-empty body (or for PUT)
    bool chunked = false; // send the body with chunked transfer encoding instead
};

struct HttpReply
{
    bool ok = false; // a complete HTTP answer arrived
    QString error;
    int status = 0;
    QByteArray raw;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const;
    QJsonObject json() const;
    // The decoded "blob" of a record.
    QByteArray blob() const { return blobOf(json()); }
    static QByteArray blobOf(const QJsonObject &record);
};

// One request over a new TLS connection that trusts only `certificate`, with "Connection: close".
// `beforeConnect`, when given, runs right before the connection is opened.
HttpReply exchange(quint16 port, const HttpRequest &request, const QSslCertificate &certificate, int timeoutMs = 60000,
                   const std::function<void()> &beforeConnect = {});

HttpRequest getVault(const QByteArray &slot, const QByteArray &token);
HttpRequest putVault(const QByteArray &slot, qint64 baseRevision, const QByteArray &blob, const QByteArray &token);

// Deterministic pseudo-random bytes for a (slot, revision) pair, `size` long.
QByteArray blobFor(const QByteArray &slot, qint64 revision, int size);

} // namespace ServerTest
