#pragma once

#include "MemoryTrimmer.h"

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

struct ServerConfig;
class SyncService;
class ListeningSslServer;

// The TLS listener: cpp-httplib's SSLServer with the server's certificate, time-outs, body limit and
// routes wired to a SyncService. Every connection serves one request (the client opens a new TLS
// connection per request), so no idle connection holds a worker.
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

    // Loads the certificate and key.
    [[nodiscard]] static std::expected<std::unique_ptr<HttpsServer>, Error> create(const ServerConfig &config,
                                                                                   SyncService &service);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    // Binds and starts listening (connections queue from here on); returns the address as
    // "https://host:port". An empty host means every interface.
    [[nodiscard]] std::expected<std::string, Error> bind(const std::string &host, int port);

    // Serves until stop(), on a fixed number of workers; false if the listening socket failed.
    bool run();

    // Makes run() return once the requests in progress are answered. Safe from any other thread, before or
    // during run(), and more than once; returns without waiting for run() to end.
    void stop();
    // Whether run() has returned.
    [[nodiscard]] bool finished() const { return m_finished; }

private:
    HttpsServer(const ServerConfig &config, SyncService &service);
    void installRoutes();
    // One worker's loop: accept a connection, serve its request, until stop().
    void serveConnections();

    SyncService &m_service;
    std::size_t m_maxBodyBytes;
    MemoryTrimmer m_memoryTrimmer;
    std::unique_ptr<ListeningSslServer> m_server;
    std::atomic<bool> m_stopRequested {false};
    std::atomic<bool> m_listenerFailed {false};
    std::atomic<bool> m_finished {false};
};
