#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for client tests. It runs on a thread of its own so
// that it answers while the test thread waits, records every byte it receives, and answers each request as the
// test scripts it: queued answers first, then the handler. Answers can be delayed, held back until the test
// releases them, withheld for ever, or replaced by raw bytes that are not HTTP. Every answer closes its
// connection.
//
// Fault injection beyond canned answers (a stateful fake vault server, "always 409", emptying a slot) belongs
// in a Handler: it sees each parsed request and decides the answer.
class TestHttpsServer
{
public:
    enum class Mode {
        tls, // TLS with the given certificate chain and key
        plain, // plain TCP; a request that does not start like HTTP (a TLS hello) gets 400 and the door
        silent, // accepts connections and never sends a byte, never starts TLS
    };

    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The first header of that name (compared without case), or nullopt.
        std::optional<QByteArray> header(QByteArrayView name) const;
    };

    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // added to Content-Length and Connection
        std::optional<QByteArray> raw; // sent exactly as given instead of an HTTP answer
        std::chrono::milliseconds delay {0}; // wait this long before answering
        bool held = false; // answer only after releaseHeld()
        bool never = false; // never answer; the connection stays open

        static Response json(int status, QByteArray body);
        static Response rawBytes(QByteArray bytes);
    };

    // Called on the server's thread, one request at a time.
    using Handler = std::function<Response(const Request &)>;

    TestHttpsServer();
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer &) = delete;
    TestHttpsServer &operator=(const TestHttpsServer &) = delete;

    // Starts listening; false (with a warning) when that failed. Call once.
    bool start(Mode mode, const QList<QSslCertificate> &chain = {}, const QSslKey &key = {});

    quint16 port() const;
    // "https://127.0.0.1:<port>"
    QUrl url() const;

    // The next request not yet answered gets the oldest queued answer.
    void enqueue(Response response);
    // Answers requests when nothing is queued. The default answers 404 with an empty body.
    void setHandler(Handler handler);
    // Sends every held answer now.
    void releaseHeld();

    QList<Request> requests() const;
    // Every byte received on every connection (after decryption in TLS mode), in arrival order per connection.
    QByteArray receivedBytes() const;
    int connectionCount() const;
    int heldCount() const;

    // A loopback port that nothing listens on right now (it was free a moment ago): for "connection refused"
    // cases, and for starting another server on a port of the test's choosing.
    static quint16 unusedPort();

    struct State; // shared with the server thread

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
};
