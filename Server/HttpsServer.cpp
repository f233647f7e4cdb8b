#include "HttpsServer.h"

#include "EventLoop.h"
#include "KeyExchangeChoice.h"
#include "MemoryTrimmer.h"
#include "ServerConfig.h"
#include "ServerConnection.h"
#include "SyncService.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

namespace {

// Deadlines are checked this often: a connection that misses one is closed at most this much later.
constexpr std::chrono::milliseconds sweepInterval {250};
// Threads that decide requests (and wait for the database); one more request than this waits its turn.
constexpr std::size_t handlerThreads = 16;
// The TLS handshake and the whole request head must arrive within this time (or the configured read
// time-out where that is shorter).
constexpr std::chrono::seconds headDeadline {10};

// Mozilla's "intermediate" profile: TLS 1.3, and TLS 1.2 with forward-secret AEAD suites only.
constexpr const char *tls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char *tlsGroups = "X25519:prime256v1:secp384r1";

std::string urlHost(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool hasIpv6()
{
    asio::io_context io;
    tcp::socket probe(io);
    ErrorCode error;
    probe.open(tcp::v6(), error);
    return !error;
}

// The address connections are counted by: an IPv4 client on a dual-stack socket counts as its IPv4 address.
std::string clientAddress(const tcp::socket &socket)
{
    ErrorCode error;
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
    ConnectionContext context {service,
                               memoryTrimmer,
                               handlers,
                               maxBodyBytes,
                               headTime,
                               readTimeout,
                               writeTimeout,
                               stopRequested,
                               [this](const std::string &address) {
                                   release(address);
                               }};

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

void HttpsServer::Impl::accept()
{
    EventLoop &loop = loopForNextConnection();
    acceptor.async_accept(loop.io, [this, &loop](ErrorCode error, tcp::socket socket) {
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
                acceptRetry.async_wait([this](ErrorCode) { accept(); });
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
        ErrorCode ignored;
        if (session != nullptr) {
            socket.set_option(tcp::no_delay(true), ignored);
            auto connection = ServerConnection::create(context, loop, std::move(socket), session, std::move(address));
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
    loop.sweep.async_wait([this, &loop](ErrorCode error) {
        if (error) {
            return;
        }
        const Clock::time_point now = Clock::now();
        std::erase_if(loop.connections, [now](const std::weak_ptr<ServerConnection> &weak) {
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
        ErrorCode error;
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
    ErrorCode error;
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
        ErrorCode ignored;
        impl.acceptor.close(ignored);
        impl.acceptRetry.cancel();
        for (auto &loop : impl.loops) {
            asio::post(loop->io, [&impl, &loop = *loop] { impl.closeIdleConnections(loop); });
        }
        impl.releaseLoops();
    });
}
