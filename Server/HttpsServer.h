#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

struct ServerConfig;
class SyncService;

// The TLS listener: an asynchronous HTTP/1.1 server on Boost.Asio's event loops, with OpenSSL running each
// TLS session straight on its socket (TlsSocket), wired to a SyncService. A connection waiting on a slow or
// silent client holds a socket and a small buffer, never a thread; the requests themselves are decided on a
// small pool of threads, since a store waits for its group commit.
//
// What a client may take from the server before its token is checked is bounded: the size of each head
// line, of the head and the number of header fields (RequestParser, over Beast's parser); a deadline for
// the TLS handshake and the request head together, a minimum rate for a body, a short idle time for a
// kept-alive connection; and the number of connections from one address and in total.
class HttpsServer
{
public:
    struct Error
    {
        enum class Code { fileUnreadable, certificateUnusable, keyUnusable, keyMismatch, tlsSetup, addressUnusable };
        Code code = Code::tlsSetup;
        std::string where; // the file, or the address as host:port
        int systemError = 0; // for fileUnreadable and addressUnusable: the errno
    };
    // One line for stderr.
    [[nodiscard]] static std::string describe(const Error &error);

    // Connections one client address may hold open at a time, and the server in total; more are closed
    // as soon as they are accepted.
    static constexpr std::size_t connectionsPerAddress = 128;
    static constexpr std::size_t maxConnections = 4096;

    // Loads the certificate and key.
    [[nodiscard]] static std::expected<std::unique_ptr<HttpsServer>, Error> create(const ServerConfig &config,
                                                                                   SyncService &service);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    // Binds and starts listening (connections queue from here on); returns the address as
    // "https://host:port". An empty host means every interface.
    [[nodiscard]] std::expected<std::string, Error> bind(const std::string &host, int port);

    // Serves until stop(); false if the listening socket failed.
    bool run();

    // Makes run() return once the requests in progress are answered: new connections are refused at once,
    // connections without a request in progress are closed. Safe from any other thread, before or during
    // run(), and more than once; returns without waiting for run() to end.
    void stop();
    // Whether run() has returned.
    [[nodiscard]] bool finished() const { return m_finished; }

    struct Impl;

private:
    HttpsServer();

    std::unique_ptr<Impl> m_impl;
    std::atomic<bool> m_finished {false};
};
