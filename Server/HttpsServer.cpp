#include "HttpsServer.h"

#include "HttpAnswer.h"
#include "KeyExchangeChoice.h"
#include "MemoryTrimmer.h"
#include "RequestParser.h"
#include "ServerConfig.h"
#include "SyncService.h"
#include "TlsSocket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/status.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Threads that decide requests (and wait for the database); one more request than this waits its turn.
constexpr std::size_t handlerThreads = 16;
// The TLS handshake and the whole request head must arrive within this time (or the configured read
// time-out where that is shorter).
constexpr std::chrono::seconds headDeadline {10};
// A kept-alive connection must start its next request within this time.
constexpr std::chrono::seconds keepAliveIdle {5};
constexpr unsigned maxRequestsPerConnection = 100;
// A body must arrive at least this fast on average, after a grace period of the read time-out.
constexpr std::uint64_t minBodyBytesPerSecond = 16 * 1024;
// How long a client gets to acknowledge the end of the TLS session before its socket is closed anyway.
constexpr std::chrono::seconds closeGrace {2};
// Dropping the unread rest of a refused request ends after a pause this long.
constexpr std::chrono::seconds lingerPause {5};
// Each read of a connection takes at most this much.
constexpr std::size_t readBufferBytes = 8 * 1024;

// Mozilla's "intermediate" profile: TLS 1.3, and TLS 1.2 with forward-secret AEAD suites only.
constexpr const char *tls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char *tlsGroups = "X25519:prime256v1:secp384r1";

const char *statusText(int status)
{
    switch (status) {
    case 400:
        return "bad request";
    case 413:
        return "request body too large";
    case 414:
        return "request target too long";
    case 431:
        return "request header fields too large";
    default:
        return status >= 500 ? "internal server error" : "request refused";
    }
}

std::string urlHost(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool hasIpv6()
{
    asio::io_context io;
    tcp::socket probe(io);
    TlsSocket::ErrorCode error;
    probe.open(tcp::v6(), error);
    return !error;
}

// The address connections are counted by: an IPv4 client on a dual-stack socket counts as its IPv4 address.
std::string clientAddress(const tcp::socket &socket)
{
    TlsSocket::ErrorCode error;
    auto address = socket.remote_endpoint(error).address();
    if (error) {
        return {};
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

// Open descriptors this process may have: raised to the hard limit, since every connection takes one.
std::size_t raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? HttpsServer::maxConnections * 2 : static_cast<std::size_t>(limit.rlim_cur);
}

class Connection;

// One event loop and the connections on it. Each connection stays on one loop for its whole life, so its
// steps run one at a time without a strand, and finishing one step never has to wake another thread for
// the next. The loop's own list of its connections is touched only by the loop's thread.
struct EventLoop
{
    asio::io_context io {1};
    // Closes the loop's connections that missed their deadline.
    asio::steady_timer sweep {io};
    std::vector<std::weak_ptr<Connection>> connections;
};

} // namespace

struct HttpsServer::Impl
{
    Impl(const ServerConfig &config, SyncService &service)
        : service(service)
        , maxBodyBytes(config.maxBodyBytes)
        , headTime(std::min<std::chrono::seconds>(headDeadline, std::chrono::seconds(config.readTimeoutSeconds)))
        , readTimeout(config.readTimeoutSeconds)
        , writeTimeout(config.writeTimeoutSeconds)
    {
        // The descriptors beyond the connections are for the database, its log and the listener.
        const std::size_t descriptors = raiseDescriptorLimit();
        connectionLimit = std::min(maxConnections, descriptors > 128 ? descriptors - 64 : descriptors / 2);
    }

    // Counts a new connection from `address`; false when it is over a limit.
    bool admit(const std::string &address)
    {
        std::lock_guard lock(accountingMutex);
        if (totalConnections >= connectionLimit) {
            return false;
        }
        std::size_t &fromAddress = perAddress[address];
        if (fromAddress >= connectionsPerAddress) {
            return false;
        }
        ++fromAddress;
        ++totalConnections;
        return true;
    }
    void release(const std::string &address)
    {
        std::lock_guard lock(accountingMutex);
        if (const auto it = perAddress.find(address); it != perAddress.end() && --it->second == 0) {
            perAddress.erase(it);
        }
        --totalConnections;
    }

    void accept();
    void sweep(EventLoop &loop);
    // On the loop's thread.
    void closeIdleConnections(EventLoop &loop);

    SyncService &service;
    std::size_t maxBodyBytes;
    std::chrono::seconds headTime;
    std::chrono::seconds readTimeout;
    std::chrono::seconds writeTimeout;
    std::size_t connectionLimit = maxConnections;

    // Declared before the I/O objects, which are destroyed first: a connection that goes with them still
    // reports its end here and its TLS session still has its context.
    std::mutex accountingMutex;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::size_t totalConnections = 0;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls {SSL_CTX_new(TLS_server_method()), &SSL_CTX_free};
    MemoryTrimmer memoryTrimmer {[&service = service] {
        service.releaseMemory();
    }};
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> listenerFailed {false};

    // One loop per I/O thread; the listener shares the first.
    std::vector<std::unique_ptr<EventLoop>> loops = makeLoops();
    // Keeps the loops running while they have no connection, until the server stops.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loopsKept;
    std::size_t nextLoop = 0; // the listener's only
    // The listener's steps, and stop(), run one at a time.
    asio::strand<asio::io_context::executor_type> listenerStrand {asio::make_strand(loops.front()->io)};
    tcp::acceptor acceptor {listenerStrand};
    asio::steady_timer acceptRetry {listenerStrand};
    asio::thread_pool handlers {handlerThreads};

    static std::vector<std::unique_ptr<EventLoop>> makeLoops()
    {
        // The I/O threads only move bytes, encrypt and parse; one per core is enough.
        std::vector<std::unique_ptr<EventLoop>> made(std::max(2u, std::thread::hardware_concurrency()));
        for (auto &loop : made) {
            loop = std::make_unique<EventLoop>();
        }
        return made;
    }
    EventLoop &loopForNextConnection() { return *loops[nextLoop++ % loops.size()]; }
    // Lets the loops end once their connections have.
    void releaseLoops()
    {
        for (auto &kept : loopsKept) {
            kept.reset();
        }
    }
};

namespace {

// Deadlines are checked this often: a connection that misses one is closed at most this much later.
constexpr std::chrono::milliseconds sweepInterval {250};

// One accepted connection, from the TLS handshake to the close. Every step runs on the thread of the
// connection's event loop; a store is decided on the handler pool.
//
// A connection has one deadline at a time, which its loop's sweep enforces by closing it: set per phase
// instead of per operation, it costs a store, not a timer.
class Connection final : public std::enable_shared_from_this<Connection>
{
public:
    Connection(HttpsServer::Impl &server, EventLoop &loop, tcp::socket socket, SSL *session, std::string address)
        : m_server(server)
        , m_loop(loop)
        , m_tls(std::move(socket), session)
        , m_address(std::move(address))
    {
    }
    ~Connection() { m_server.release(m_address); }

    // On the connection's loop.
    void start()
    {
        m_loop.connections.push_back(weak_from_this());
        if (m_server.stopRequested) {
            close();
            return;
        }
        m_phase = Phase::awaitingHead;
        expiresAfter(m_server.headTime);
        m_tls.asyncHandshake([self = shared_from_this()](TlsSocket::ErrorCode error) {
            if (error) {
                self->close();
                return;
            }
            self->newRequest({});
        });
    }

    // On the connection's loop.
    void closeIfIdle()
    {
        if (m_phase == Phase::awaitingHead && !m_headStarted) {
            close();
        }
    }
    void closeIfLate(Clock::time_point now)
    {
        if (m_phase != Phase::closed && now >= m_deadline) {
            close();
        }
    }

private:
    enum class Phase { awaitingHead, working, closing, closed };

    void expiresAfter(Clock::duration duration) { m_deadline = Clock::now() + duration; }

    void newRequest(std::string leftover)
    {
        m_parser = std::make_unique<RequestParser>(RequestParser::Limits {});
        m_phase = Phase::awaitingHead;
        m_headStarted = !leftover.empty();
        m_body.reset();
        m_bodyConsumed = false;
        onParsed(leftover.empty() ? m_parser->state() : m_parser->feed(leftover));
    }

    void read(void (Connection::*next)(std::size_t))
    {
        m_tls.asyncReadSome(m_buffer.data(), m_buffer.size(),
                            [self = shared_from_this(), next](TlsSocket::ErrorCode error, std::size_t bytes) {
                                if (error) {
                                    // A time-out, a reset or an end of stream: nothing to answer.
                                    self->close();
                                    return;
                                }
                                ((*self).*next)(bytes);
                            });
    }

    // Writes all of `bytes`, which must stay put until then; every write must make progress within the
    // write time-out, so a client that stops reading is cut off while a long answer to a slow but steady
    // client goes through.
    void write(std::string_view bytes, void (Connection::*next)())
    {
        if (bytes.empty()) {
            (this->*next)();
            return;
        }
        expiresAfter(m_server.writeTimeout);
        m_tls.asyncWriteSome(bytes.data(), bytes.size(),
                             [self = shared_from_this(), bytes, next](TlsSocket::ErrorCode error, std::size_t written) {
                                 if (error) {
                                     self->close();
                                     return;
                                 }
                                 self->write(bytes.substr(written), next);
                             });
    }

    void readHead() { read(&Connection::onHeadBytes); }
    void onHeadBytes(std::size_t bytes)
    {
        m_headStarted = true;
        onParsed(m_parser->feed(std::string_view(m_buffer.data(), bytes)));
    }

    void onParsed(RequestParser::State state)
    {
        switch (state) {
        case RequestParser::State::readingHead:
            readHead();
            return;
        case RequestParser::State::failed:
            // The head broke a limit or is malformed: refused, and nothing more of it is read.
            m_phase = Phase::working;
            respond(SyncService::error(m_parser->failureStatus(), statusText(m_parser->failureStatus())), false);
            return;
        case RequestParser::State::headComplete:
            m_phase = Phase::working;
            m_method = m_parser->method();
            m_path = m_parser->path();
            m_authorization = m_parser->header("Authorization");
            decide();
            return;
        case RequestParser::State::readingBody:
        case RequestParser::State::complete:
            break;
        }
        close();
    }

    // Decides the request. The first pass runs right here, on the connection's loop: routing, the token
    // check and a GET need no more than a read, and reads never wait for the writer (write-ahead log, a
    // connection of their own), so a hop to another thread and back would cost more than the work itself.
    // A request that turns out to need its body has it read, and is decided again on the handler pool,
    // since a store waits for the database's group commit.
    void decide()
    {
        m_deadline = Clock::time_point::max();
        if (!m_bodyConsumed) {
            auto [answer, bodyWanted] = evaluate();
            decided(std::move(answer), bodyWanted);
            return;
        }
        auto work = asio::make_work_guard(m_loop.io);
        asio::post(m_server.handlers, [self = shared_from_this(), work = std::move(work)]() mutable {
            auto [answer, bodyWanted] = self->evaluate();
            asio::post(self->m_loop.io,
                       [self, answer = std::move(answer), bodyWanted, work = std::move(work)]() mutable {
                           self->decided(std::move(answer), bodyWanted);
                       });
        });
    }

    // The service's answer, and whether it asked for a body that has not been read yet.
    std::pair<HttpAnswer, bool> evaluate()
    {
        bool bodyWanted = false;
        const auto readBody = [&]() -> std::expected<std::string, SyncService::BodyError> {
            if (!m_body) {
                bodyWanted = true;
                return std::unexpected(SyncService::BodyError::unreadable);
            }
            return std::move(*m_body);
        };
        HttpAnswer answer;
        try {
            answer = m_server.service.handle(m_method, m_path, m_authorization, readBody);
        } catch (const std::exception &) {
            // what() is not logged: a parser's message may quote request bytes.
            std::cerr << "vellumor-server: a request handler failed with an exception" << std::endl;
            answer = SyncService::internalError();
        }
        m_body.reset();
        return {std::move(answer), bodyWanted};
    }

    void decided(HttpAnswer answer, bool bodyWanted)
    {
        if (bodyWanted && !m_bodyConsumed) {
            startBody();
        } else {
            respond(std::move(answer), true);
        }
    }

    void startBody()
    {
        m_bodyConsumed = true;
        const RequestParser::State state = m_parser->beginBody(m_server.maxBodyBytes);
        if (state == RequestParser::State::readingBody && m_parser->expectsContinue()) {
            static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
            write(interim, &Connection::onContinueSent);
            return;
        }
        m_bodyStart = Clock::now();
        m_bodyReceived = 0;
        onBodyParsed(state);
    }
    void onContinueSent()
    {
        m_bodyStart = Clock::now();
        m_bodyReceived = 0;
        readBody();
    }

    // The grace period, then the minimum rate over everything received so far.
    void expiresAtBodyRate()
    {
        m_deadline = m_bodyStart + m_server.readTimeout
            + std::chrono::milliseconds(m_bodyReceived * 1000 / minBodyBytesPerSecond);
    }

    void readBody()
    {
        expiresAtBodyRate();
        read(&Connection::onBodyBytes);
    }
    void onBodyBytes(std::size_t bytes)
    {
        m_bodyReceived += bytes;
        onBodyParsed(m_parser->feed(std::string_view(m_buffer.data(), bytes)));
    }

    void onBodyParsed(RequestParser::State state)
    {
        switch (state) {
        case RequestParser::State::readingBody:
            readBody();
            return;
        case RequestParser::State::complete:
            m_body = m_parser->takeBody();
            m_server.memoryTrimmer.noteBuffer((*m_body)->capacity());
            break;
        case RequestParser::State::failed:
            m_body = std::unexpected(m_parser->failureStatus() == 413 ? SyncService::BodyError::tooLarge
                                                                      : SyncService::BodyError::unreadable);
            m_bodyUnread = true;
            break;
        default:
            close();
            return;
        }
        decide();
    }

    void respond(HttpAnswer answer, bool requestRead)
    {
        m_server.memoryTrimmer.noteBuffer(answer.body.size());
        const bool bodyLeftUnread = m_bodyUnread || !requestRead
            || (m_parser->state() == RequestParser::State::headComplete && m_parser->hasBody());
        const bool keepAlive = requestRead && !bodyLeftUnread && m_parser->keepAlive() && !m_server.stopRequested
            && ++m_requestsServed < maxRequestsPerConnection;
        m_lingerAfterAnswer = requestRead && bodyLeftUnread;
        m_keepAlive = keepAlive;

        std::string &head = m_answerHead;
        head.clear();
        head.append("HTTP/1.1 ").append(std::to_string(answer.status)).append(" ");
        head.append(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(answer.status))));
        head.append("\r\nContent-Type: application/json; charset=utf-8\r\n");
        for (const auto &[name, value] : answer.headers) {
            head.append(name).append(": ").append(value).append("\r\n");
        }
        if (!keepAlive) {
            head.append("Connection: close\r\n");
        }
        head.append("Content-Length: ").append(std::to_string(answer.body.size())).append("\r\n\r\n");
        // The answer to HEAD announces the length of the body it does not carry.
        if (requestRead && m_method == "HEAD") {
            answer.body.clear();
        }
        if (answer.body.size() <= smallAnswerBytes) {
            // One TLS record, and one send, for the whole of a small answer.
            head += answer.body;
            m_answerBody.clear();
        } else {
            m_answerBody = std::move(answer.body);
        }
        write(m_answerHead, &Connection::onHeadWritten);
    }
    void onHeadWritten() { write(m_answerBody, &Connection::answered); }

    void answered()
    {
        // A large answer's buffer goes now, not with the next answer or the connection.
        m_answerBody = std::string();
        if (m_keepAlive) {
            std::string leftover = m_parser->leftover();
            expiresAfter(std::min<std::chrono::seconds>(keepAliveIdle, m_server.headTime));
            newRequest(std::move(leftover));
            return;
        }
        if (m_lingerAfterAnswer) {
            // The client may still be sending the body that was not read: reading and dropping it for a
            // while keeps the answer from being lost to a reset connection.
            m_bodyStart = Clock::now();
            m_bodyReceived = 0;
            drain();
            return;
        }
        shutdown();
    }

    void drain()
    {
        if (m_bodyReceived > m_server.maxBodyBytes + RequestParser::Limits {}.headBytes) {
            shutdown();
            return;
        }
        // As for a body, but a pause of a few seconds ends it: the client has likely sent everything.
        expiresAtBodyRate();
        m_deadline = std::min(m_deadline, Clock::now() + lingerPause);
        read(&Connection::onDrained);
    }
    void onDrained(std::size_t bytes)
    {
        m_bodyReceived += bytes;
        drain();
    }

    // Sends close_notify so the client can tell a complete answer from a cut one, then closes. The
    // client's own close_notify is not waited for (TLS does not require it): marking it as received makes
    // the shutdown end once ours is written, instead of costing every connection another read.
    void shutdown()
    {
        m_phase = Phase::closing;
        SSL_set_shutdown(m_tls.session(), SSL_get_shutdown(m_tls.session()) | SSL_RECEIVED_SHUTDOWN);
        expiresAfter(closeGrace);
        m_tls.asyncShutdown([self = shared_from_this()](TlsSocket::ErrorCode) { self->close(); });
    }

    void close()
    {
        m_phase = Phase::closed;
        m_tls.close();
    }

    // Answers up to this size are sent with their head in one piece.
    static constexpr std::size_t smallAnswerBytes = 16 * 1024;

    HttpsServer::Impl &m_server;
    EventLoop &m_loop;
    TlsSocket m_tls;
    std::string m_address;
    std::array<char, readBufferBytes> m_buffer {};
    Phase m_phase = Phase::awaitingHead;
    bool m_headStarted = false;
    Clock::time_point m_deadline = Clock::time_point::max();

    std::unique_ptr<RequestParser> m_parser;
    std::string m_method;
    std::string m_path;
    std::string m_authorization;
    std::optional<std::expected<std::string, SyncService::BodyError>> m_body;
    bool m_bodyConsumed = false; // reading the body was started
    bool m_bodyUnread = false; // the body was refused part way
    Clock::time_point m_bodyStart;
    std::uint64_t m_bodyReceived = 0;

    std::string m_answerHead; // with the body too, where that is small
    std::string m_answerBody;
    bool m_keepAlive = false;
    bool m_lingerAfterAnswer = false;
    unsigned m_requestsServed = 0;
};

} // namespace

void HttpsServer::Impl::accept()
{
    EventLoop &loop = loopForNextConnection();
    acceptor.async_accept(loop.io, [this, &loop](TlsSocket::ErrorCode error, tcp::socket socket) {
        if (stopRequested || !acceptor.is_open()) {
            return;
        }
        if (error) {
            switch (error.value()) {
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Out of descriptors or memory for now: the connection waits in the queue until some are free.
                acceptRetry.expires_after(std::chrono::milliseconds(10));
                acceptRetry.async_wait([this](TlsSocket::ErrorCode) { accept(); });
                return;
            case EINTR:
            case EAGAIN:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
                accept(); // that connection is gone; the next one may be fine
                return;
            default:
                listenerFailed = true;
                releaseLoops();
                return;
            }
        }
        std::string address = clientAddress(socket);
        SSL *session = nullptr;
        if (!address.empty() && admit(address)) {
            session = SSL_new(tls.get());
            if (session == nullptr) {
                release(address);
            }
        }
        TlsSocket::ErrorCode ignored;
        if (session != nullptr) {
            socket.set_option(tcp::no_delay(true), ignored);
            auto connection = std::make_shared<Connection>(*this, loop, std::move(socket), session, std::move(address));
            asio::post(loop.io, [connection = std::move(connection)] { connection->start(); });
        } else {
            socket.close(ignored);
        }
        accept();
    });
}

void HttpsServer::Impl::sweep(EventLoop &loop)
{
    loop.sweep.expires_after(sweepInterval);
    loop.sweep.async_wait([this, &loop](TlsSocket::ErrorCode error) {
        if (error) {
            return;
        }
        const Clock::time_point now = Clock::now();
        std::erase_if(loop.connections, [now](const std::weak_ptr<Connection> &weak) {
            const auto connection = weak.lock();
            if (connection) {
                connection->closeIfLate(now);
            }
            return !connection;
        });
        // Once the server stops, the sweeps end with the last connection, so that the loops can end too.
        if (!stopRequested || !loop.connections.empty()) {
            sweep(loop);
        }
    });
}

void HttpsServer::Impl::closeIdleConnections(EventLoop &loop)
{
    for (const auto &weak : loop.connections) {
        if (const auto connection = weak.lock()) {
            connection->closeIfIdle();
        }
    }
}

HttpsServer::HttpsServer() = default;

HttpsServer::~HttpsServer()
{
    if (m_impl) {
        m_impl->handlers.join();
    }
}

std::string HttpsServer::describe(const Error &error)
{
    switch (error.code) {
    case Error::Code::fileUnreadable:
        return "cannot read " + error.where + ": " + std::strerror(error.systemError)
            + " (run Server/install.sh first)";
    case Error::Code::certificateUnusable:
        return error.where + " holds no usable PEM certificate";
    case Error::Code::keyUnusable:
        return error.where + " holds no usable PEM private key (without a passphrase)";
    case Error::Code::keyMismatch:
        return error.where + " does not belong to the certificate";
    case Error::Code::tlsSetup:
        return "cannot set up TLS";
    case Error::Code::addressUnusable:
        return "cannot listen on " + error.where + ": "
            + (error.systemError != 0 ? std::strerror(error.systemError) : "the address could not be used");
    }
    return "cannot start";
}

std::expected<std::unique_ptr<HttpsServer>, HttpsServer::Error> HttpsServer::create(const ServerConfig &config,
                                                                                    SyncService &service)
{
    using Code = Error::Code;
    for (const auto &file : {config.certFile(), config.keyFile()}) {
        const auto contents = readRegularFile(file);
        if (!contents) {
            return std::unexpected(Error {Code::fileUnreadable, file.string(), contents.error()});
        }
    }

    std::unique_ptr<HttpsServer> server(new HttpsServer());
    server->m_impl = std::make_unique<Impl>(config, service);
    SSL_CTX *context = server->m_impl->tls.get();
    if (context == nullptr) {
        return std::unexpected(Error {Code::tlsSetup, {}, 0});
    }
    const std::string certPath = config.certFile().string();
    const std::string keyPath = config.keyFile().string();

    std::optional<Error> setupError;
    // A key that needs a passphrase fails here instead of prompting on a terminal.
    SSL_CTX_set_default_passwd_cb(context, [](char *, int, int, void *) { return 0; });
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_set_cipher_list(context, tls12Ciphers) != 1 || SSL_CTX_set1_groups_list(context, tlsGroups) != 1) {
        setupError = Error {Code::tlsSetup, {}, 0};
    } else if (SSL_CTX_use_certificate_chain_file(context, certPath.c_str()) != 1) {
        setupError = Error {Code::certificateUnusable, certPath, 0};
    } else if (SSL_CTX_use_PrivateKey_file(context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
        setupError = Error {Code::keyUnusable, keyPath, 0};
    } else if (SSL_CTX_check_private_key(context) != 1) {
        setupError = Error {Code::keyMismatch, keyPath, 0};
    }
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // Writes return once part of a long answer is sent, so that the next part waits for the socket and
    // not a whole answer's worth of records; buffers go while a connection is idle; a read takes what has
    // arrived in one system call instead of a record header first and its body next.
    SSL_CTX_set_mode(context,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_client_hello_cb(context, &KeyExchangeChoice::onClientHello, nullptr);
    // Resumption works through session tickets, which the client keeps; a server-side session cache would
    // only add a locked table that grows with every client.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    ERR_clear_error();
    if (setupError) {
        return std::unexpected(*setupError);
    }
    return server;
}

std::expected<std::string, HttpsServer::Error> HttpsServer::bind(const std::string &requestedHost, int port)
{
    tcp::acceptor &acceptor = m_impl->acceptor;
    // The errno of binding `host`, 0 once it listens.
    const auto tryBind = [&](const std::string &host) -> int {
        TlsSocket::ErrorCode error;
        tcp::resolver resolver(m_impl->loops.front()->io);
        const auto results = resolver.resolve(host, std::to_string(port),
                                              tcp::resolver::passive | tcp::resolver::numeric_service, error);
        if (error || results.empty()) {
            return EADDRNOTAVAIL;
        }
        const tcp::endpoint endpoint = results.begin()->endpoint();
        if (acceptor.is_open()) {
            acceptor.close(error);
        }
        acceptor.open(endpoint.protocol(), error);
        if (error) {
            return error.value();
        }
        // SO_REUSEADDR only (not SO_REUSEPORT, which would let a second server share the port instead of
        // reporting it in use); dual-stack where the address is IPv6.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (endpoint.address().is_v6()) {
            acceptor.set_option(asio::ip::v6_only(false), error);
        }
        if (acceptor.bind(endpoint, error); error) {
            const int value = error.value();
            acceptor.close(error);
            return value;
        }
        if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) {
            const int value = error.value();
            acceptor.close(error);
            return value;
        }
        return 0;
    };

    std::string host = requestedHost.empty() ? (hasIpv6() ? "::" : "0.0.0.0") : requestedHost;
    int failure = tryBind(host);
    if (failure != 0 && requestedHost.empty() && host == "::" && failure != EADDRINUSE) {
        // IPv6 exists but cannot be bound (disabled by sysctl, for example): every IPv4 interface then.
        host = "0.0.0.0";
        failure = tryBind(host);
    }
    if (failure != 0) {
        return std::unexpected(
            Error {Error::Code::addressUnusable, urlHost(host) + ":" + std::to_string(port), failure});
    }
    TlsSocket::ErrorCode error;
    const auto bound = acceptor.local_endpoint(error).port();
    return "https://" + urlHost(host) + ":" + std::to_string(bound);
}

bool HttpsServer::run()
{
    Impl &impl = *m_impl;
    if (!impl.stopRequested) {
        for (auto &loop : impl.loops) {
            impl.loopsKept.push_back(asio::make_work_guard(loop->io));
            impl.sweep(*loop);
        }
        impl.accept();
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < impl.loops.size(); ++i) {
            threads.emplace_back([&loop = *impl.loops[i]] { loop.io.run(); });
        }
        impl.loops.front()->io.run();
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    m_finished = true;
    return !impl.listenerFailed || impl.stopRequested;
}

void HttpsServer::stop()
{
    Impl &impl = *m_impl;
    impl.stopRequested = true;
    asio::post(impl.listenerStrand, [&impl] {
        TlsSocket::ErrorCode ignored;
        impl.acceptor.close(ignored);
        impl.acceptRetry.cancel();
        for (auto &loop : impl.loops) {
            asio::post(loop->io, [&impl, &loop = *loop] { impl.closeIdleConnections(loop); });
        }
        impl.releaseLoops();
    });
}
