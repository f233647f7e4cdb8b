/*
 * Runs the server binary as a child process and talks to it over verified TLS. ServerHome fills a
 * directory with a fresh key, certificate and config; ServerProcess starts the server on such a
 * directory and takes the port from its first line of output. exchange then opens one connection
 * for one request, trusts just the certificate it is handed, and lets ReplyParser fill the
 * HttpReply. The home must be valid before a process uses it, and start() must have returned true
 * before the port means anything.
 */
#include "ServerTestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <csignal>
#include <cstring>
#include <random>

namespace ServerTest {

QString serverBinary()
{
    return QStringLiteral(VELLUMOR_SERVER_BIN);
}

// True only for a normal exit with code 0; output receives stdout and stderr merged, also after a
// failure. The timeout applies to starting and to finishing separately, so a call can take about
// twice timeoutMs.
bool runProgram(const QString &program, const QStringList &arguments, QByteArray *output,
                const QString &workingDirectory, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    process.start(program, arguments);
    const bool finished = process.waitForStarted(timeoutMs) && process.waitForFinished(timeoutMs);
    if (output != nullptr) {
        *output = process.readAll();
    }
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// m_valid is set last, so a return from any failed step leaves the home unmarked as valid.
ServerHome::ServerHome(const QJsonObject &extraConfig)
{
    if (!m_dir.isValid()) {
        return;
    }
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray output;
    const bool made
        = runProgram(QStringLiteral("openssl"),
                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                      QStringLiteral("-nodes"), QStringLiteral("-keyout"), file(QStringLiteral("key.pem")),
                      QStringLiteral("-out"), file(QStringLiteral("cert.pem")), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=vellumor-server-test"),
                      QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost")},
                     &output);
    if (!made) {
        qWarning("openssl failed: %s", output.constData());
        return;
    }
    const auto certificates = QSslCertificate::fromPath(file(QStringLiteral("cert.pem")));
    if (certificates.size() != 1) {
        return;
    }
    m_certificate = certificates.first();
    writeConfig(extraConfig);
    m_valid = true;
}

// A "token" in members wins over m_token, so a test can set its own. The file is replaced whole:
// members from an earlier call are not carried over.
void ServerHome::writeConfig(const QJsonObject &members)
{
    QJsonObject config = members;
    if (!config.contains(QStringLiteral("token"))) {
        config.insert(QStringLiteral("token"), QString::fromLatin1(m_token));
    }
    QFile out(file(QStringLiteral("config.json")));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Owner only, as the installer leaves it: the server refuses a token that others can read.
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        out.write(QJsonDocument(config).toJson(QJsonDocument::Compact));
    }
}

// The defaults are added only when the exact option is absent from extraArguments. Port 0 lets the
// system pick a free port, so servers running side by side do not collide; start() reads the real
// one.
ServerProcess::ServerProcess(const QString &home, const QStringList &extraArguments)
{
    m_arguments = {QStringLiteral("--home"), home};
    if (!extraArguments.contains(QStringLiteral("--bind"))) {
        m_arguments << QStringLiteral("--bind") << QStringLiteral("127.0.0.1");
    }
    if (!extraArguments.contains(QStringLiteral("--port"))) {
        m_arguments << QStringLiteral("--port") << QStringLiteral("0");
    }
    m_arguments << extraArguments;
    m_process.setProgram(serverBinary());
    m_process.setArguments(m_arguments);
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// Reading empties QProcess's buffers, so the output is gathered here and every reader goes through
// this method; a direct read elsewhere would take bytes away from later callers.
void ServerProcess::collect()
{
    m_stdout += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
}

// Clears what an earlier run left, so the same object can be started again. The first line of
// stdout decides: anything but the listening line means failure, as do an early exit and the
// timeout.
bool ServerProcess::start(int timeoutMs)
{
    m_stdout.clear();
    m_stderr.clear();
    m_listenLine.clear();
    m_port = 0;
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("^vellumor-server listening on https://(.+):(\\d+)$"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        collect();
        const int newline = m_stdout.indexOf('\n');
        if (newline >= 0) {
            m_listenLine = QString::fromUtf8(m_stdout.left(newline));
            const auto match = listening.match(m_listenLine);
            if (!match.hasMatch()) {
                return false;
            }
            // A number above 65535 converts to 0 and so counts as a failed start.
            m_port = match.captured(2).toUShort();
            return m_port != 0;
        }
        if (m_process.state() == QProcess::NotRunning) {
            return false;
        }
        // Wakes at least every 200 ms to look at the process state and the deadline again. The
        // lower bound of 1 matters because a negative timeout would wait without end.
        m_process.waitForReadyRead(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200)));
    }
    return false;
}

// True only if the process returned 0 by itself. Dying from the signal counts as a crash exit, so
// a true result shows that the server handled it. For a process that has already ended, no signal
// is sent and its earlier exit is judged.
bool ServerProcess::stop(int signal, int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning) {
        collect();
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    const bool finished = m_process.waitForFinished(timeoutMs);
    collect();
    if (!finished) {
        m_process.kill();
        m_process.waitForFinished();
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

// SIGKILL cannot be caught, so the server gets no chance to tidy up and its home stays as a sudden
// death leaves it.
void ServerProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(30000);
    }
    collect();
}

bool ServerProcess::waitForExit(int timeoutMs)
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.waitForFinished(timeoutMs);
    }
    collect();
    // Judged by state, because waitForFinished also returns false for a process that had already
    // ended.
    return m_process.state() == QProcess::NotRunning;
}

bool ServerProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 ServerProcess::pid() const
{
    return m_process.processId();
}

// Returns everything since the last start(), not just what is new since the previous call.
QByteArray ServerProcess::standardOutput()
{
    collect();
    return m_stdout;
}

QByteArray ServerProcess::standardError()
{
    collect();
    return m_stderr;
}

// Names match in any case, and the first of several equal headers wins. A missing header and an
// empty one both give an empty result.
QByteArray HttpReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// A body that is not a JSON object gives an empty object, so a test should check the status or the
// members too.
QJsonObject HttpReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray HttpReply::blobOf(const QJsonObject &record)
{
    return QByteArray::fromBase64(record.value(QLatin1StringView("blob")).toString().toLatin1());
}

namespace {

// Reads an answer as it arrives: the head once, then the body by its Content-Length (or to the end of
// the stream).
class ReplyParser
{
public:
    ReplyParser(HttpReply &reply, bool headRequest)
        : m_reply(reply)
        , m_headRequest(headRequest)
    {
    }

    // True once a whole answer is there.
    bool feed(const QByteArray &data, bool streamEnded)
    {
        m_reply.raw += data;
        if (m_bodyStart < 0) {
            const qsizetype headEnd = m_reply.raw.indexOf("\r\n\r\n");
            // A refused head is parsed again on the next feed. That adds no duplicate headers,
            // since parseHead refuses before it appends any.
            if (headEnd < 0 || !parseHead(m_reply.raw.left(headEnd))) {
                return false;
            }
            // For "HTTP/1.1 200 OK" and "Content-Length: 5" the head is 34 bytes, so the body
            // starts at 38 and the answer is whole at 43.
            m_bodyStart = headEnd + 4;
        }
        // An answer to HEAD may carry a Content-Length but has no body; waiting for those bytes
        // would last until the stream ends.
        if (m_headRequest) {
            return true;
        }
        const qsizetype available = m_reply.raw.size() - m_bodyStart;
        if (m_contentLength >= 0) {
            if (available < m_contentLength) {
                return false;
            }
            m_reply.body = m_reply.raw.mid(m_bodyStart, m_contentLength);
            return true;
        }
        if (streamEnded) {
            m_reply.body = m_reply.raw.mid(m_bodyStart);
        }
        return streamEnded;
    }

private:
    bool parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        if (statusLine.size() < 2 || !statusLine.first().startsWith("HTTP/1.")) {
            return false;
        }
        m_reply.status = statusLine.at(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                m_reply.headers.append(HttpHeader(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
            }
        }
        const QByteArray length = m_reply.header("Content-Length");
        m_contentLength = length.isEmpty() ? -1 : length.toLongLong();
        return true;
    }

    HttpReply &m_reply;
    bool m_headRequest;
    // Negative means not known yet: no head read here, no Content-Length below. A length of 0 is
    // therefore a real one and completes the answer at once.
    qsizetype m_bodyStart = -1;
    qsizetype m_contentLength = -1;
};

} // namespace

// One deadline covers connecting, sending and reading. ok means that a whole answer arrived,
// whatever its status; error is set when none did.
HttpReply exchange(quint16 port, const HttpRequest &request, const QSslCertificate &certificate, int timeoutMs,
                   const std::function<void()> &beforeConnect)
{
    HttpReply reply;
    QDeadlineTimer deadline(timeoutMs);
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificate});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(configuration);
    // Runs with the deadline already ticking, so its time counts against timeoutMs.
    if (beforeConnect) {
        beforeConnect();
    }
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(static_cast<int>(deadline.remainingTime()))) {
        reply.error = QStringLiteral("TLS connection failed: ") + socket.errorString();
        return reply;
    }

    QByteArray head = request.method + ' ' + request.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : request.headers) {
        head += name + ": " + value + "\r\n";
    }
    QByteArray payload = request.body;
    if (request.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        QByteArray chunks;
        constexpr qsizetype chunkSize = 16384;
        // A body of 20000 bytes becomes a chunk of 16384 (size line "4000") and one of 3616
        // ("e20"), then the closing zero chunk.
        for (qsizetype offset = 0; offset < payload.size(); offset += chunkSize) {
            const QByteArray chunk = payload.mid(offset, chunkSize);
            chunks += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        chunks += "0\r\n\r\n";
        payload = chunks;
    } else if (request.contentLength && (!payload.isEmpty() || request.method == "PUT")) {
        // An empty PUT still announces length 0. With contentLength off, the body goes out with no
        // framing header.
        head += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n";
    }
    head += "\r\n";
    socket.write(head);
    // In pieces: QSslSocket handles one huge buffer far more slowly than a stream of moderate writes.
    constexpr qsizetype piece = 256 * 1024;
    // If the server closes before the whole body is sent, sending stops, and an answer it has
    // already given is still read below.
    for (qsizetype offset = 0; offset < payload.size() && socket.state() == QAbstractSocket::ConnectedState;
         offset += piece) {
        socket.write(payload.constData() + offset, qMin(piece, payload.size() - offset));
        while (socket.bytesToWrite() > piece && socket.state() == QAbstractSocket::ConnectedState) {
            if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
                break;
            }
        }
    }
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState) {
        if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            break;
        }
    }

    ReplyParser parser(reply, request.method == "HEAD");
    while (true) {
        if (parser.feed(socket.readAll(), false)) {
            reply.ok = true;
            return reply;
        }
        if (socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
            break;
        }
        socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 1000))));
    }
    // Takes what is left in the socket; with the stream marked as ended, an answer without
    // Content-Length now counts as whole.
    reply.ok = parser.feed(socket.readAll(), true);
    if (!reply.ok) {
        reply.error = deadline.hasExpired() ? QStringLiteral("timed out")
                                            : QStringLiteral("incomplete answer: ") + socket.errorString();
    }
    return reply;
}

HttpRequest getVault(const QByteArray &slot, const QByteArray &token)
{
    HttpRequest request;
    request.method = "GET";
    request.path = "/v1/vaults/" + slot;
    request.headers.append(HttpHeader("Authorization", "Bearer " + token));
    return request;
}

// The JSON is put together by hand, which works because Base64 has no character that needs
// escaping.
HttpRequest putVault(const QByteArray &slot, qint64 baseRevision, const QByteArray &blob, const QByteArray &token)
{
    HttpRequest request;
    request.method = "PUT";
    request.path = "/v1/vaults/" + slot;
    request.headers.append(HttpHeader("Authorization", "Bearer " + token));
    request.headers.append(HttpHeader("Content-Type", "application/json"));
    request.body = "{\"base_revision\":" + QByteArray::number(baseRevision) + ",\"blob\":\"" + blob.toBase64() + "\"}";
    return request;
}

// The same slot, revision and size give the same bytes, so a test can recompute the expected blob
// instead of keeping it.
QByteArray blobFor(const QByteArray &slot, qint64 revision, int size)
{
    // The slash keeps pairs apart: slot "a1" with revision 2 and slot "a" with revision 12 would
    // otherwise hash alike.
    const QByteArray seedBytes
        = QCryptographicHash::hash(slot + '/' + QByteArray::number(revision), QCryptographicHash::Sha256);
    std::seed_seq seed(seedBytes.begin(), seedBytes.end());
    std::mt19937_64 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t value = generator();
        std::memcpy(out + i, &value, 8);
    }
    // The tail that does not fill 8 bytes: for size 20, two whole values cover 16 bytes and four
    // more calls give one byte each.
    for (; i < size; ++i) {
        out[i] = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

} // namespace ServerTest
