#include "HttpsServer.h"

#include "ServerConfig.h"
#include "SyncService.h"
#include "TlsStream.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

class ListeningSslServer final : public httplib::SSLServer
{
public:
    using httplib::SSLServer::SSLServer;
    int listeningSocket() const { return svr_sock_; }
    void closeListeningSocket()
    {
        const int socket = svr_sock_.exchange(INVALID_SOCKET);
        if (socket != INVALID_SOCKET) {
            ::close(socket);
        }
    }

    // Serves the one request of an accepted connection through TlsStream, then closes it. The library's
    // own TLS stream polls before every read and reads a request head one byte per SSL_read, and sends an
    // answer's head and body as separate records; at one TLS connection per request that was a large share
    // of the server's work.
    void serve(int socket)
    {
        {
            TlsStream stream(ssl_context(), socket,
                             timeval {read_timeout_sec_, static_cast<suseconds_t>(read_timeout_usec_)},
                             timeval {write_timeout_sec_, static_cast<suseconds_t>(write_timeout_usec_)});
            bool clientClosed = false;
            if (stream.handshakeDone()
                && process_request(stream, true, clientClosed,
                                   [&](httplib::Request &request) { request.ssl = stream.ssl(); })
                && stream.flush()) {
                stream.closeGracefully();
            }
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
};

namespace {

// Workers serving requests at once; connections beyond that wait in the listen queue.
constexpr std::size_t workerCount = 16;
// Longer paths are answered before the body is read, so the library's regular expressions never see them.
constexpr std::size_t maxRoutedPathLength = 512;

// The methods for which cpp-httplib reads a body before routing.
bool methodCarriesBody(const std::string &method)
{
    return method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
}

void apply(httplib::Response &response, HttpAnswer answer)
{
    response.status = answer.status;
    // With a parameter the type is not in cpp-httplib's list of compressible types, so a blob is never
    // recompressed for a client that accepts gzip or Brotli.
    response.set_header("Content-Type", "application/json; charset=utf-8");
    for (const auto &[name, value] : answer.headers) {
        response.set_header(name, value);
    }
    response.body = std::move(answer.body);
}

std::string urlHost(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Why binding failed (cpp-httplib only says that it did), found by trying the same bind on a socket of
// our own: the errno of that bind, 0 if it works now.
int bindFailure(const std::string &host, int port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *result = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) {
        return EADDRNOTAVAIL;
    }
    int failure = 0;
    for (addrinfo *ai = result; ai != nullptr && failure == 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            failure = errno;
            continue;
        }
        const int yes = 1;
        const int no = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (ai->ai_family == AF_INET6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        }
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            failure = errno;
        }
        ::close(fd);
    }
    freeaddrinfo(result);
    return failure;
}

const char *statusText(int status)
{
    switch (status) {
    case 400:
        return "bad request";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "request body too large";
    case 414:
        return "request target too long";
    case 415:
        return "unsupported content encoding";
    case 416:
        return "range not satisfiable";
    case 417:
        return "expectation failed";
    default:
        return status >= 500 ? "internal server error" : "request refused";
    }
}

bool hasIpv6()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

HttpsServer::HttpsServer(const ServerConfig &config, SyncService &service)
    : m_service(service)
    , m_maxBodyBytes(config.maxBodyBytes)
{
}

HttpsServer::~HttpsServer()
{
    if (m_server) {
        m_server->closeListeningSocket();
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

    std::optional<Error> setupError;
    const std::string certPath = config.certFile().string();
    const std::string keyPath = config.keyFile().string();
    auto setup = [&](SSL_CTX &context) {
        // A key that needs a passphrase fails here instead of prompting on a terminal.
        SSL_CTX_set_default_passwd_cb(&context, [](char *, int, int, void *) { return 0; });
        SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
        SSL_CTX_set_options(&context,
                            SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        if (SSL_CTX_use_certificate_chain_file(&context, certPath.c_str()) != 1) {
            setupError = Error {Code::certificateUnusable, certPath, 0};
        } else if (SSL_CTX_use_PrivateKey_file(&context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
            setupError = Error {Code::keyUnusable, keyPath, 0};
        } else if (SSL_CTX_check_private_key(&context) != 1) {
            setupError = Error {Code::keyMismatch, keyPath, 0};
        }
        ERR_clear_error();
        return !setupError.has_value();
    };

    std::unique_ptr<HttpsServer> server(new HttpsServer(config, service));
    server->m_server = std::make_unique<ListeningSslServer>(setup);
    if (!server->m_server->is_valid()) {
        return std::unexpected(setupError.value_or(Error {Code::tlsSetup, {}, 0}));
    }

    httplib::Server &http = *server->m_server;
    // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second server share the port
    // instead of reporting it as in use. Dual-stack where the address is IPv6.
    http.set_socket_options([](int fd) {
        const int yes = 1;
        const int no = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no); // fails harmlessly on IPv4 sockets
    });
    http.set_tcp_nodelay(true);
    http.set_read_timeout(config.readTimeoutSeconds, 0);
    http.set_write_timeout(config.writeTimeoutSeconds, 0);
    http.set_payload_max_length(config.maxBodyBytes);
    server->installRoutes();
    return server;
}

void HttpsServer::installRoutes()
{
    httplib::Server &http = *m_server;

    // Requests without a body (and absurdly long paths) are decided here, before any routing.
    http.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        if (methodCarriesBody(request.method) && request.path.size() <= maxRoutedPathLength) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const auto noBody = []() -> std::expected<std::string, SyncService::BodyError> {
            return std::unexpected(SyncService::BodyError::unreadable);
        };
        HttpAnswer answer
            = m_service.handle(request.method, request.path, request.get_header_value("Authorization"), noBody);
        m_memoryTrimmer.noteBuffer(answer.body.size());
        apply(response, std::move(answer));
        return httplib::Server::HandlerResponse::Handled;
    });

    // Requests with a body: the body is read only when the request has passed every other check, and
    // never beyond the limit (cpp-httplib's own limit covers only bodies with a Content-Length).
    const auto withBody
        = [this](const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader) {
              bool consumed = false;
              const auto readBody = [&]() -> std::expected<std::string, SyncService::BodyError> {
                  consumed = true;
                  std::string body;
                  bool tooLarge = false;
                  if (request.has_header("Content-Length")) {
                      const auto length = request.get_header_value<std::uint64_t>("Content-Length");
                      if (length > m_maxBodyBytes) {
                          tooLarge = true;
                      } else {
                          body.reserve(static_cast<std::size_t>(length));
                      }
                  }
                  const bool complete = reader([&](const char *data, std::size_t length) {
                      if (length > m_maxBodyBytes - body.size()) {
                          tooLarge = true;
                          return false;
                      }
                      body.append(data, length);
                      return true;
                  });
                  m_memoryTrimmer.noteBuffer(body.capacity());
                  if (tooLarge || response.status == 413) {
                      return std::unexpected(SyncService::BodyError::tooLarge);
                  }
                  if (!complete) {
                      return std::unexpected(SyncService::BodyError::unreadable);
                  }
                  return body;
              };
              HttpAnswer answer
                  = m_service.handle(request.method, request.path, request.get_header_value("Authorization"), readBody);
              m_memoryTrimmer.noteBuffer(answer.body.size());
              if (!consumed) {
                  // Read and drop the body (up to the limit) so the answer is not lost to a reset connection.
                  std::size_t drained = 0;
                  (void)reader([&](const char *, std::size_t length) {
                      drained += length;
                      return drained <= m_maxBodyBytes;
                  });
              }
              apply(response, std::move(answer));
          };
    http.Put(".*", withBody);
    http.Post(".*", withBody);
    http.Patch(".*", withBody);
    http.Delete(".*", withBody);

    // Errors the library answers itself (malformed request line, unsupported encoding…) get a JSON body too.
    http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &response) {
            if (!response.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            apply(response, SyncService::error(response.status, statusText(response.status)));
            return httplib::Server::HandlerResponse::Handled;
        }));

    // An exception in a handler answers 500 and the server goes on; what() is not logged, since a
    // parser's message may quote request bytes.
    http.set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
        std::cerr << "vellumor-server: a request handler failed with an exception" << std::endl;
        apply(response, SyncService::internalError());
    });
}

std::expected<std::string, HttpsServer::Error> HttpsServer::bind(const std::string &requestedHost, int port)
{
    std::string host = requestedHost.empty() ? (hasIpv6() ? "::" : "0.0.0.0") : requestedHost;
    auto tryBind = [&](const std::string &address) -> int {
        if (port == 0) {
            return m_server->bind_to_any_port(address);
        }
        return m_server->bind_to_port(address, port) ? port : -1;
    };
    int bound = tryBind(host);
    if (bound < 0 && requestedHost.empty() && host == "::" && bindFailure(host, port) != EADDRINUSE) {
        // IPv6 exists but cannot be bound (disabled by sysctl, for example): every IPv4 interface then.
        host = "0.0.0.0";
        bound = tryBind(host);
    }
    if (bound < 0) {
        return std::unexpected(
            Error {Error::Code::addressUnusable, urlHost(host) + ":" + std::to_string(port), bindFailure(host, port)});
    }
    // cpp-httplib listens with a backlog of 5, which drops connections when many clients connect at
    // once; listening again on the bound socket raises it.
    ::listen(m_server->listeningSocket(), SOMAXCONN);
    return "https://" + urlHost(host) + ":" + std::to_string(bound);
}

bool HttpsServer::run()
{
    // Every worker accepts its own connections, and the kernel hands each new connection to one waiting
    // worker. An accepting thread that passes connections on to a pool would cost every request a second
    // wake-up and the pool's lock.
    std::vector<std::thread> workers;
    if (!m_stopRequested) {
        workers.reserve(workerCount);
        for (std::size_t i = 0; i < workerCount; ++i) {
            workers.emplace_back([this] { serveConnections(); });
        }
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    m_finished = true;
    return !m_listenerFailed || m_stopRequested;
}

void HttpsServer::serveConnections()
{
    const int listener = m_server->listeningSocket();
    while (!m_stopRequested) {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) {
            m_server->serve(socket);
            continue;
        }
        if (m_stopRequested) {
            return;
        }
        switch (errno) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of descriptors or memory for now: the connection waits in the queue until some are free.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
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
            continue; // that connection is gone; the next one may be fine
        default:
            m_listenerFailed = true;
            return;
        }
    }
}

void HttpsServer::stop()
{
    m_stopRequested = true;
    // Wakes every worker waiting in accept(). The socket stays open until the server is destroyed, so a
    // repeated stop() never reaches a descriptor that has since been reused.
    ::shutdown(m_server->listeningSocket(), SHUT_RDWR);
}
