#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <utility>

// A TLS session that OpenSSL runs straight on a non-blocking socket: OpenSSL reads and writes the socket
// itself, and the event loop only waits until the socket is ready. A stream that passes records through a
// pair of memory buffers copies every record twice more and takes one asynchronous cycle per record; here a
// long answer goes out in as many records as the socket accepts at once.
//
// One operation at a time: the next one is started from the handler of the last. A handler always runs on
// the socket's executor, never inside the call that started the operation. Closing the socket ends a pending
// operation with operation_aborted.
class TlsSocket
{
public:
    using ErrorCode = boost::system::error_code;

    // Takes ownership of `session`, which must be a fresh server session of a context.
    TlsSocket(boost::asio::ip::tcp::socket socket, SSL *session)
        : m_socket(std::move(socket))
        , m_session(session)
    {
        ErrorCode ignored;
        m_socket.non_blocking(true, ignored);
        SSL_set_fd(m_session, static_cast<int>(m_socket.native_handle()));
        SSL_set_accept_state(m_session);
    }
    ~TlsSocket() { SSL_free(m_session); }
    TlsSocket(const TlsSocket &) = delete;
    TlsSocket &operator=(const TlsSocket &) = delete;

    [[nodiscard]] SSL *session() const { return m_session; }
    [[nodiscard]] boost::asio::ip::tcp::socket &socket() { return m_socket; }

    // handler(ErrorCode)
    template<class Handler> void asyncHandshake(Handler &&handler)
    {
        drive([this](std::size_t &) { return SSL_do_handshake(m_session); },
              [handler = std::forward<Handler>(handler)](ErrorCode error, std::size_t) mutable { handler(error); },
              false);
    }

    // Reads what has arrived, at least one byte and at most `size`. handler(ErrorCode, std::size_t); the end of
    // the TLS session or of the connection is an error (eof).
    template<class Handler> void asyncReadSome(char *data, std::size_t size, Handler &&handler)
    {
        drive([this, data, size](std::size_t &done) { return SSL_read_ex(m_session, data, size, &done); },
              std::forward<Handler>(handler), false);
    }

    // Writes as much of the `size` bytes as the socket takes before it would block, at least one byte.
    // handler(ErrorCode, std::size_t). After a partial write the next call must start with the first byte not
    // yet written, as OpenSSL requires of a write it has begun.
    template<class Handler> void asyncWriteSome(const char *data, std::size_t size, Handler &&handler)
    {
        drive(
            [this, data, size](std::size_t &done) {
                done = 0;
                while (done < size) {
                    std::size_t written = 0;
                    if (SSL_write_ex(m_session, data + done, size - done, &written) != 1) {
                        // Some bytes were written before the socket filled up: that completes the operation.
                        return done > 0 && SSL_get_error(m_session, 0) == SSL_ERROR_WANT_WRITE ? 1 : 0;
                    }
                    done += written;
                }
                return 1;
            },
            std::forward<Handler>(handler), false);
    }

    // Sends close_notify. handler(ErrorCode)
    template<class Handler> void asyncShutdown(Handler &&handler)
    {
        drive(
            [this](std::size_t &) {
                const int result = SSL_shutdown(m_session);
                // 0: ours is sent and the client's is still to come, which is not waited for.
                return result >= 0 ? 1 : result;
            },
            [handler = std::forward<Handler>(handler)](ErrorCode error, std::size_t) mutable { handler(error); },
            false);
    }

    // Closes the socket; a pending operation ends with operation_aborted.
    void close()
    {
        ErrorCode ignored;
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

private:
    // Runs `step` (an OpenSSL call, returning 1 for success and otherwise what SSL_get_error reads) until it
    // succeeds or fails for good, waiting for the socket whenever OpenSSL asks to.
    template<class Step, class Handler> void drive(Step step, Handler &&handler, bool fromEventLoop)
    {
        // Once closed, the descriptor's number may already belong to another connection: OpenSSL must not
        // read or write it again.
        if (!m_socket.is_open()) {
            finish(std::forward<Handler>(handler), boost::asio::error::operation_aborted, 0, fromEventLoop);
            return;
        }
        ERR_clear_error();
        std::size_t done = 0;
        const int result = step(done);
        if (result == 1) {
            finish(std::forward<Handler>(handler), {}, done, fromEventLoop);
            return;
        }
        const int reason = SSL_get_error(m_session, result);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            const auto wait = reason == SSL_ERROR_WANT_READ ? boost::asio::ip::tcp::socket::wait_read
                                                            : boost::asio::ip::tcp::socket::wait_write;
            m_socket.async_wait(
                wait,
                [this, step = std::move(step), handler = std::forward<Handler>(handler)](ErrorCode error) mutable {
                    if (error) {
                        handler(error, 0);
                        return;
                    }
                    drive(std::move(step), std::move(handler), true);
                });
            return;
        }
        finish(std::forward<Handler>(handler), failure(reason), 0, fromEventLoop);
    }

    // What a failed call reports: the end of the session, a reset, or OpenSSL's own error.
    static ErrorCode failure(int reason)
    {
        ErrorCode error = boost::asio::error::connection_reset;
        if (reason == SSL_ERROR_ZERO_RETURN) {
            error = boost::asio::error::eof;
        } else if (const unsigned long code = ERR_get_error(); reason == SSL_ERROR_SSL && code != 0) {
            error = ErrorCode(static_cast<int>(code), boost::asio::error::get_ssl_category());
        }
        ERR_clear_error();
        return error;
    }

    template<class Handler> void finish(Handler &&handler, ErrorCode error, std::size_t done, bool fromEventLoop)
    {
        if (fromEventLoop) {
            handler(error, done);
            return;
        }
        boost::asio::post(m_socket.get_executor(),
                          [handler = std::forward<Handler>(handler), error, done]() mutable { handler(error, done); });
    }

    boost::asio::ip::tcp::socket m_socket;
    SSL *m_session;
};
