/*
 * Lets one process per folder be the primary and the others ask it to come forward. A file lock
 * alone decides the role in claim(); the socket only carries the request. A secondary calls
 * activateRunning(), which sends the request and waits for the answer that serveNextConnection()
 * writes in the primary before it emits activationRequested().
 */
#include "Platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QByteArray activateRequest = QByteArrayLiteral("activate\n");
const QByteArray activateAnswer = QByteArrayLiteral("ok\n");
// A peer that does not send its short request within this time is dropped, so that one stuck
// client cannot keep others from reaching the instance.
constexpr int peerTimeoutMs = 2000;
} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance()
{
    // The server closes before the lock is released: closing removes the socket file, which in the
    // other order could already belong to a new primary.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("vellumor.socket"));
}

std::expected<SingleInstance::Role, InstanceError> SingleInstance::claim()
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder))
        return std::unexpected(InstanceError::noFolder);
    const QByteArray lockPath = QFile::encodeName(QDir(m_folder).filePath(QStringLiteral("vellumor.lock")));
    // The file may exist without being locked; only the flock() below counts. O_CLOEXEC keeps the
    // descriptor out of programs started from here, which could otherwise hold the lock after this
    // process ends.
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return std::unexpected(InstanceError::lockFailed);
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close(), which may overwrite errno.
        const bool taken = errno == EWOULDBLOCK;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (taken)
            return Role::secondary;
        return std::unexpected(InstanceError::lockFailed);
    }

    // Holding the lock, any socket file left here is from an instance that has ended.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        return std::unexpected(InstanceError::listenFailed);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serveNextConnection);
    return Role::primary;
}

void SingleInstance::serveNextConnection()
{
    while (QLocalSocket *peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // With peer as the context, the timer is dropped if the peer is deleted first.
        QTimer::singleShot(peerTimeoutMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            // Only the one short request is understood; anything longer or different is dropped.
            const QByteArray received = peer->peek(activateRequest.size());
            // peek() leaves the bytes in place, so a request arriving in pieces is compared from
            // its start each time: "acti" passes and waits for more, "actx" is dropped.
            if (!activateRequest.startsWith(received)) {
                peer->abort();
                return;
            }
            if (received.size() < activateRequest.size())
                return;
            peer->read(activateRequest.size());
            peer->write(activateAnswer);
            // Unlike abort(), this sends the pending answer before it closes; the disconnected
            // signal then deletes the peer.
            peer->disconnectFromServer();
            emit activationRequested();
        });
    }
}

bool SingleInstance::activateRunning(std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The instance may hold the lock but not listen yet while it starts.
    while (true) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 1000))))
            break;
        if (deadline.hasExpired())
            return false;
        // Connecting to a socket that does not exist fails at once, so without the pause the loop
        // would spin.
        QThread::msleep(50);
    }
    socket.write(activateRequest);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    // The answer may come in pieces. All waits share one deadline: if connecting took 400 of 1000
    // ms, 600 remain for the request and the answer.
    while (answer.size() < activateAnswer.size()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.read(activateAnswer.size() - answer.size());
    }
    return answer == activateAnswer;
}
