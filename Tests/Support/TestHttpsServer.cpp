/*
 * Serves scripted answers from a Listener on a ServerThread, while the test drives it through
 * TestHttpsServer. Both sides share one State, whose mutex guards its fields. Incoming bytes
 * collect per connection until parseRequest finds a whole request; process then picks an answer,
 * and dispatch sends, delays, holds or withholds it. Sockets are touched on the server thread
 * only, so the test's release of held answers is posted there rather than run directly.
 */
#include "TestHttpsServer.h"

#include <QPointer>
#include <QSemaphore>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtDebug>

// Owned jointly by the test's object and the thread. Lock the mutex for any access, and do not
// call a method that locks it again while holding it, since QMutex is not recursive.
struct TestHttpsServer::State
{
    mutable QMutex mutex;
    Mode mode = Mode::tls;
    QList<QSslCertificate> chain;
    QSslKey key;

    std::deque<Response> queue;
    Handler handler;

    QList<Request> requests;
    QByteArray received;
    int connections = 0;
    // Counts answers held since the last release, including those whose client has meanwhile hung
    // up.
    int held = 0;

    quint16 port = 0;
    std::function<void()> releaseHeld; // posts to the server thread; set while it runs
};

namespace {

using Request = TestHttpsServer::Request;
using Response = TestHttpsServer::Response;
using State = TestHttpsServer::State;
using Mode = TestHttpsServer::Mode;
using Handler = TestHttpsServer::Handler;

// Content-Length is worked out from the body, so scripted headers need not give it. Status 404
// with an empty body starts "HTTP/1.1 404 Scripted" and has Content-Length: 0.
QByteArray httpAnswer(const Response &response)
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status)
        + (response.status == 200 ? " OK" : " Scripted")
        + "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : response.headers)
        answer += name + ": " + value + "\r\n";
    return answer + "\r\n" + response.body;
}

// Parses one complete request at the start of `buffer`; nullopt while more bytes are needed.
std::optional<Request> parseRequest(const QByteArray &buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    // Splitting at '\n' leaves a '\r' on the lines, which the trimmed() calls remove.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // Without a Content-Length the body counts as empty, so a plain GET is complete as soon as its
    // head is. With the head ending at 50 and a length of 10, 64 bytes are needed: 50, the 4-byte
    // separator and the body.
    const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    return request;
}

class Listener final : public QTcpServer
{
public:
    explicit Listener(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    // Runs on the server thread. Taking the whole list first leaves m_held empty for answers that
    // are held from now on.
    void releaseHeld()
    {
        const auto held = std::exchange(m_held, {});
        {
            const QMutexLocker locker(&m_state->mutex);
            m_state->held = 0;
        }
        for (const auto &[socket, response] : held) {
            // The QPointer is null if the client disconnected while its answer was held; that
            // answer is dropped.
            if (socket)
                send(socket, response);
        }
    }

protected:
    // Certificate and key are set before encryption starts, because the handshake needs them. The
    // mode is copied here, so the connection keeps it for its whole life.
    void incomingConnection(qintptr descriptor) override
    {
        const QMutexLocker locker(&m_state->mutex);
        const Mode mode = m_state->mode;
        QTcpSocket *socket = nullptr;
        if (mode == Mode::tls) {
            auto *secure = new QSslSocket(this);
            secure->setLocalCertificateChain(m_state->chain);
            secure->setPrivateKey(m_state->key);
            secure->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket = secure;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++m_state->connections;
        if (auto *secure = qobject_cast<QSslSocket *>(socket))
            secure->startServerEncryption();

        // The lambda shares ownership of this buffer, so it lives as long as the socket's
        // readyRead connection does.
        auto connection = std::make_shared<Connection>();
        connect(socket, &QIODevice::readyRead, socket, [this, socket, mode, connection] {
            const QByteArray data = socket->readAll();
            {
                // Recorded before the mode and answered checks, so bytes sent to a silent server
                // or after the one request still show up in receivedBytes().
                const QMutexLocker locker(&m_state->mutex);
                m_state->received += data;
            }
            if (mode == Mode::silent || connection->answered || data.isEmpty())
                return; // silent, or this connection has had its one request
            connection->buffer.append(data);
            process(socket, mode, *connection);
        });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    struct Connection
    {
        QByteArray buffer;
        bool answered = false;
    };

    // Called again with the grown buffer whenever data arrives, until a request is complete. The
    // buffer is never empty here, since the caller returns on empty reads.
    void process(QTcpSocket *socket, Mode mode, Connection &connection)
    {
        // A plain server that is spoken to in TLS answers like a web server would: 400, then it hangs up.
        const char first = connection.buffer.at(0);
        if (mode == Mode::plain && !(first >= 'A' && first <= 'Z')) {
            connection.answered = true;
            send(socket,
                 Response::rawBytes("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
            return;
        }
        const std::optional<Request> request = parseRequest(connection.buffer);
        if (!request)
            return;
        connection.answered = true; // one request per connection

        std::optional<Response> response;
        // The answer is picked under the lock, but the handler is called after it is released. A
        // handler can therefore call enqueue() or requests() without a deadlock.
        Handler handler;
        {
            const QMutexLocker locker(&m_state->mutex);
            m_state->requests.append(*request);
            if (!m_state->queue.empty()) {
                response = std::move(m_state->queue.front());
                m_state->queue.pop_front();
            } else {
                handler = m_state->handler;
            }
        }
        if (!response)
            response = handler ? handler(*request) : Response::json(404, {});
        dispatch(socket, *response);
    }

    // Checks never first, then held, then delay, so a response with several of them set follows
    // that order.
    void dispatch(QTcpSocket *socket, Response response)
    {
        if (response.never)
            return;
        if (response.held) {
            // Cleared before storing, or the released answer would be held again if it passes
            // through dispatch for its delay.
            response.held = false;
            m_held.append({socket, response});
            const QMutexLocker locker(&m_state->mutex);
            ++m_state->held;
            return;
        }
        if (response.delay.count() > 0) {
            // Zeroing the delay in the copy makes the later send() write it instead of starting
            // another timer. The socket is the timer's context, so a client that has gone cancels
            // the answer.
            const auto delay = std::exchange(response.delay, {});
            QTimer::singleShot(delay, socket, [this, socket, response] { send(socket, response); });
            return;
        }
        send(socket, response);
    }

    // A held answer keeps its delay, which starts when it is released.
    void send(QTcpSocket *socket, const Response &response)
    {
        if (response.delay.count() > 0) {
            dispatch(socket, response);
            return;
        }
        socket->write(response.raw ? *response.raw : httpAnswer(response));
        // Closes only after the pending bytes are written, so the answer is not cut short.
        socket->disconnectFromHost();
    }

    std::shared_ptr<State> m_state;
    QList<QPair<QPointer<QTcpSocket>, Response>> m_held;
};

class ServerThread final : public QThread
{
public:
    explicit ServerThread(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    QSemaphore started;

protected:
    void run() override
    {
        // Created inside run() so that the listener and its sockets belong to this thread and its
        // event loop.
        Listener listener(m_state);
        const bool listening = listener.listen(QHostAddress::LocalHost, 0);
        if (!listening)
            qWarning() << "test server cannot listen:" << listener.errorString();
        {
            const QMutexLocker locker(&m_state->mutex);
            m_state->port = listening ? listener.serverPort() : 0;
            if (listening) {
                m_state->releaseHeld = [&listener] {
                    QMetaObject::invokeMethod(
                        &listener, [&listener] { listener.releaseHeld(); }, Qt::QueuedConnection);
                };
            }
        }
        // Released on failure as well, or start() would wait for ever. The port and releaseHeld
        // are stored before this, so start() sees them.
        started.release();
        if (listening)
            exec();
        // Cleared under the lock while the listener still exists: no release can be posted to a
        // destroyed listener.
        const QMutexLocker locker(&m_state->mutex);
        m_state->releaseHeld = nullptr;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace

std::optional<QByteArray> TestHttpsServer::Request::header(QByteArrayView name) const
{
    for (const auto &[headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

TestHttpsServer::Response TestHttpsServer::Response::json(int status, QByteArray body)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// The raw bytes replace status, headers and body, while delay, held and never still apply.
TestHttpsServer::Response TestHttpsServer::Response::rawBytes(QByteArray bytes)
{
    Response response;
    response.raw = std::move(bytes);
    return response;
}

TestHttpsServer::TestHttpsServer()
    : m_state(std::make_shared<State>())
{
}

// Asks the event loop to end and waits for run() to return before the thread object is destroyed.
TestHttpsServer::~TestHttpsServer()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

bool TestHttpsServer::start(Mode mode, const QList<QSslCertificate> &chain, const QSslKey &key)
{
    Q_ASSERT(!m_thread);
    {
        const QMutexLocker locker(&m_state->mutex);
        m_state->mode = mode;
        m_state->chain = chain;
        m_state->key = key;
    }
    auto thread = std::make_unique<ServerThread>(m_state);
    thread->start();
    // Blocks until the thread has tried to listen, so the port is final when start() returns; 0
    // means failure.
    thread->started.acquire();
    m_thread = std::move(thread);
    return port() != 0;
}

quint16 TestHttpsServer::port() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->port;
}

// The scheme is https in every mode, so a client using this URL speaks TLS even to a plain server.
QUrl TestHttpsServer::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:") + QString::number(port()));
}

void TestHttpsServer::enqueue(Response response)
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->queue.push_back(std::move(response));
}

void TestHttpsServer::setHandler(Handler handler)
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->handler = std::move(handler);
}

// Holding the mutex here is fine because the call is only queued; the listener takes the lock
// later on its own thread. heldCount() may therefore still show the old number right after this
// returns.
void TestHttpsServer::releaseHeld()
{
    const QMutexLocker locker(&m_state->mutex);
    if (m_state->releaseHeld)
        m_state->releaseHeld();
}

QList<TestHttpsServer::Request> TestHttpsServer::requests() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->requests;
}

QByteArray TestHttpsServer::receivedBytes() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->received;
}

int TestHttpsServer::connectionCount() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->connections;
}

quint16 TestHttpsServer::unusedPort()
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    return listener.serverPort(); // free again once `listener` is gone
}

int TestHttpsServer::heldCount() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->held;
}
