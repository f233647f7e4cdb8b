#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class MemoryTrimmer;
class SyncService;
struct EventLoop;

// What every connection of a server shares: the service that decides its requests, the limits it keeps to
// and the server's count of connections.
struct ConnectionContext
{
    SyncService &service;
    MemoryTrimmer &memoryTrimmer;
    // Decides the requests that wait for the database.
    boost::asio::thread_pool &handlers;
    std::size_t maxBodyBytes;
    std::chrono::seconds headTime; // for the TLS handshake and the request head together
    std::chrono::seconds readTimeout;
    std::chrono::seconds writeTimeout;
    const std::atomic<bool> &stopRequested;
    // Takes a connection from `address` off the server's count when it ends.
    std::function<void(const std::string &address)> release;
};

// One accepted connection, from the TLS handshake to the close: it reads requests within the limits of its
// context, has them decided and writes the answers. Every step runs on the thread of the connection's event
// loop; a store is decided on the handler pool.
//
// A connection has one deadline at a time, which its loop's sweep enforces (closeIfLate): set per phase
// instead of per operation, it costs a store, not a timer.
class ServerConnection : public std::enable_shared_from_this<ServerConnection>
{
public:
    using Clock = std::chrono::steady_clock;

    // Takes ownership of `session`, a fresh TLS server session, for `socket`, whose executor is the loop's.
    // The connection counts as one from `address` until it ends.
    [[nodiscard]] static std::shared_ptr<ServerConnection> create(const ConnectionContext &context, EventLoop &loop,
                                                                  boost::asio::ip::tcp::socket socket, SSL *session,
                                                                  std::string address);
    virtual ~ServerConnection() = default;

    // Each on the connection's loop. start() begins with the TLS handshake.
    virtual void start() = 0;
    // Closes the connection if no request is in progress on it.
    virtual void closeIfIdle() = 0;
    // Closes the connection if it has missed its deadline.
    virtual void closeIfLate(Clock::time_point now) = 0;
};
