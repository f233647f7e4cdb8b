#include "HttpsServer.h"

#include "HttpAnswer.h"
#include "MemoryTrimmer.h"
#include "RequestParser.h"
#include "ServerConfig.h"
#include "SyncService.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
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
    boost::system::error_code error;
    probe.open(tcp::v6(), error);
    return !error;
}

// The address connections are counted by: an IPv4 client on a dual-stack socket counts as its IPv4 address.
std::string clientAddress(const tcp::socket &socket)
{
    boost::system::error_code error;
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

    void registerConnection(Connection *connection, const std::shared_ptr<Connection> &shared)
    {
        std::lock_guard lock(accountingMutex);
        live.emplace(connection, shared);
    }
    void unregisterConnection(Connection *connection)
    {
        std::lock_guard lock(accountingMutex);
        live.erase(connection);
    }

    void accept();
    void closeIdleConnections();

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
    std::unordered_map<Connection *, std::weak_ptr<Connection>> live;
    ssl::context tls {ssl::context::tls_server};
    MemoryTrimmer memoryTrimmer;
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> listenerFailed {false};

    // One event loop per I/O thread, each connection on one of them for its whole life: its steps then
    // run one at a time without a strand, and finishing one step never has to wake another thread for the
    // next (a shared loop costs several thread wake-ups per request, and one per TLS record of a large
    // answer). The listener shares the first loop.
    asio::io_context io;
    std::vector<std::unique_ptr<asio::io_context>> otherLoops;
    // Keeps the other loops running while they have no connection, until the server stops.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> otherLoopsKept;
    std::size_t nextLoop = 0; // the listener's only
    // The listener's steps, and stop(), run one at a time.
    asio::strand<asio::io_context::executor_type> listenerStrand {asio::make_strand(io)};
    tcp::acceptor acceptor {listenerStrand};
    asio::steady_timer acceptRetry {listenerStrand};
    asio::thread_pool handlers {handlerThreads};

    asio::io_context::executor_type loopForNextConnection()
    {
        const std::size_t loop = nextLoop++ % (otherLoops.size() + 1);
        return loop == 0 ? io.get_executor() : otherLoops[loop - 1]->get_executor();
    }
    // Lets the other loops end once their connections have.
    void releaseOtherLoops()
    {
        for (auto &kept : otherLoopsKept) {
            kept.reset();
        }
    }
};

namespace {

// One accepted connection, from the TLS handshake to the close. Every step runs on the thread of the
// connection's event loop; a store is decided on the handler pool.
class Connection final : public std::enable_shared_from_this<Connection>
{
public:
    Connection(HttpsServer::Impl &server, tcp::socket socket, std::string address)
        : m_server(server)
        , m_stream(beast::tcp_stream(std::move(socket)), server.tls)
        , m_address(std::move(address))
    {
    }
    ~Connection()
    {
        m_server.unregisterConnection(this);
        m_server.release(m_address);
    }

    void start()
    {
        m_server.registerConnection(this, shared_from_this());
        m_phase = Phase::awaitingHead;
        socket().expires_after(m_server.headTime);
        m_stream.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code error) {
            if (error) {
                self->close();
                return;
            }
            self->newRequest({});
        });
    }

    // Closes the connection if no request is in progress on it; from any thread.
    void closeIfIdle()
    {
        asio::post(m_stream.get_executor(), [self = shared_from_this()] {
            if (self->m_phase == Phase::awaitingHead && !self->m_headStarted) {
                self->close();
            }
        });
    }

private:
    enum class Phase { awaitingHead, working, closing };

    beast::tcp_stream &socket() { return m_stream.next_layer(); }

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
        m_stream.async_read_some(asio::buffer(m_buffer),
                                 [self = shared_from_this(), next](beast::error_code error, std::size_t bytes) {
                                     if (error) {
                                         // A time-out, a reset or an end of stream: nothing to answer.
                                         self->close();
                                         return;
                                     }
                                     ((*self).*next)(bytes);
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

    // Decides the request. The first pass runs right here, on the connection's strand: routing, the token
    // check and a GET need no more than a read, and reads never wait for the writer (write-ahead log, a
    // connection of their own), so a hop to another thread and back would cost more than the work itself.
    // A request that turns out to need its body has it read, and is decided again on the handler pool,
    // since a store waits for the database's group commit.
    void decide()
    {
        socket().expires_never();
        if (!m_bodyConsumed) {
            auto [answer, bodyWanted] = evaluate();
            decided(std::move(answer), bodyWanted);
            return;
        }
        auto work = asio::make_work_guard(m_stream.get_executor());
        asio::post(m_server.handlers, [self = shared_from_this(), work = std::move(work)]() mutable {
            auto [answer, bodyWanted] = self->evaluate();
            asio::post(self->m_stream.get_executor(),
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
            socket().expires_after(m_server.writeTimeout);
            asio::async_write(m_stream, asio::buffer(interim.data(), interim.size()),
                              [self = shared_from_this()](beast::error_code error, std::size_t) {
                                  if (error) {
                                      self->close();
                                      return;
                                  }
                                  self->m_bodyStart = Clock::now();
                                  self->m_bodyReceived = 0;
                                  self->readBody();
                              });
            return;
        }
        m_bodyStart = Clock::now();
        m_bodyReceived = 0;
        onBodyParsed(state);
    }

    void readBody()
    {
        // The grace period, then the minimum rate over everything received so far.
        socket().expires_at(m_bodyStart + m_server.readTimeout
                            + std::chrono::milliseconds(m_bodyReceived * 1000 / minBodyBytesPerSecond));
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

        m_response.emplace();
        m_response->version(11);
        m_response->result(static_cast<unsigned>(answer.status));
        m_response->set(http::field::content_type, "application/json; charset=utf-8");
        for (const auto &[name, value] : answer.headers) {
            m_response->insert(name, value);
        }
        m_response->keep_alive(keepAlive);
        m_response->content_length(answer.body.size());
        // The answer to HEAD announces the length of the body it does not carry.
        if (!requestRead || m_method != "HEAD") {
            m_response->body() = std::move(answer.body);
        }
        m_serializer.emplace(*m_response);
        writeSome();
    }

    void writeSome()
    {
        // Every write must make progress within the write time-out, so a client that stops reading is cut
        // off; a long answer to a slow but steady client goes through.
        socket().expires_after(m_server.writeTimeout);
        http::async_write_some(m_stream, *m_serializer,
                               [self = shared_from_this()](beast::error_code error, std::size_t) {
                                   if (error) {
                                       self->close();
                                       return;
                                   }
                                   if (!self->m_serializer->is_done()) {
                                       self->writeSome();
                                       return;
                                   }
                                   self->answered();
                               });
    }

    void answered()
    {
        m_serializer.reset();
        m_response.reset();
        if (m_keepAlive) {
            std::string leftover = m_parser->leftover();
            socket().expires_after(std::min<std::chrono::seconds>(keepAliveIdle, m_server.headTime));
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
        socket().expires_at(std::min(Clock::now() + lingerPause,
                                     m_bodyStart + m_server.readTimeout
                                         + std::chrono::milliseconds(m_bodyReceived * 1000 / minBodyBytesPerSecond)));
        m_stream.async_read_some(asio::buffer(m_buffer),
                                 [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                     if (error) {
                                         self->close();
                                         return;
                                     }
                                     self->m_bodyReceived += bytes;
                                     self->drain();
                                 });
    }

    // Sends close_notify so the client can tell a complete answer from a cut one, then closes. The
    // client's own close_notify is not waited for (TLS does not require it): marking it as received makes
    // the shutdown end once ours is written, instead of costing every connection another read.
    void shutdown()
    {
        m_phase = Phase::closing;
        SSL_set_shutdown(m_stream.native_handle(), SSL_get_shutdown(m_stream.native_handle()) | SSL_RECEIVED_SHUTDOWN);
        socket().expires_after(closeGrace);
        m_stream.async_shutdown([self = shared_from_this()](beast::error_code) { self->close(); });
    }

    void close()
    {
        m_phase = Phase::closing;
        beast::error_code ignored;
        socket().socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close();
    }

    HttpsServer::Impl &m_server;
    // Beast's stream joins the head and body of an answer into one TLS record where they fit: Asio's own
    // writes each buffer of a sequence as a record (and a send) of its own.
    beast::ssl_stream<beast::tcp_stream> m_stream;
    std::string m_address;
    std::array<char, readBufferBytes> m_buffer {};
    Phase m_phase = Phase::awaitingHead;
    bool m_headStarted = false;

    std::unique_ptr<RequestParser> m_parser;
    std::string m_method;
    std::string m_path;
    std::string m_authorization;
    std::optional<std::expected<std::string, SyncService::BodyError>> m_body;
    bool m_bodyConsumed = false; // reading the body was started
    bool m_bodyUnread = false; // the body was refused part way
    Clock::time_point m_bodyStart;
    std::uint64_t m_bodyReceived = 0;

    std::optional<http::response<http::string_body>> m_response;
    std::optional<http::response_serializer<http::string_body>> m_serializer;
    bool m_keepAlive = false;
    bool m_lingerAfterAnswer = false;
    unsigned m_requestsServed = 0;
};

} // namespace

void HttpsServer::Impl::accept()
{
    acceptor.async_accept(loopForNextConnection(), [this](beast::error_code error, tcp::socket socket) {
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
                acceptRetry.async_wait([this](beast::error_code) { accept(); });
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
                releaseOtherLoops();
                return;
            }
        }
        std::string address = clientAddress(socket);
        if (!address.empty() && admit(address)) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(*this, std::move(socket), std::move(address))->start();
        } else {
            beast::error_code ignored;
            socket.close(ignored);
        }
        accept();
    });
}

void HttpsServer::Impl::closeIdleConnections()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(accountingMutex);
        for (const auto &[key, weak] : live) {
            if (auto connection = weak.lock()) {
                connections.push_back(std::move(connection));
            }
        }
    }
    for (const auto &connection : connections) {
        connection->closeIfIdle();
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
    SSL_CTX *context = server->m_impl->tls.native_handle();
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
        boost::system::error_code error;
        tcp::resolver resolver(m_impl->io);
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
    boost::system::error_code error;
    const auto bound = acceptor.local_endpoint(error).port();
    return "https://" + urlHost(host) + ":" + std::to_string(bound);
}

bool HttpsServer::run()
{
    Impl &impl = *m_impl;
    if (!impl.stopRequested) {
        // The I/O threads only move bytes, encrypt and parse; one per core is enough.
        const unsigned ioThreads = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < ioThreads; ++i) {
            impl.otherLoops.push_back(std::make_unique<asio::io_context>(1));
            impl.otherLoopsKept.push_back(asio::make_work_guard(*impl.otherLoops.back()));
        }
        impl.accept();
        std::vector<std::thread> threads;
        for (auto &loop : impl.otherLoops) {
            threads.emplace_back([&loop] { loop->run(); });
        }
        impl.io.run();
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
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        impl.acceptRetry.cancel();
        impl.closeIdleConnections();
        impl.releaseOtherLoops();
    });
}
