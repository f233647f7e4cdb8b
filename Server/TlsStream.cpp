#include "TlsStream.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

int milliseconds(timeval timeout)
{
    const long long total = static_cast<long long>(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000;
    return static_cast<int>(std::clamp<long long>(total, 1, INT_MAX));
}

bool waitFor(int socket, short events, timeval timeout)
{
    pollfd watched {socket, events, 0};
    return ::poll(&watched, 1, milliseconds(timeout)) > 0 && (watched.revents & events) != 0;
}

} // namespace

TlsStream::TlsStream(SSL_CTX *context, int socket, timeval readTimeout, timeval writeTimeout)
    : m_socket(socket)
    , m_readTimeout(readTimeout)
    , m_writeTimeout(writeTimeout)
{
    // A blocking socket whose reads and writes give up after the time-outs: no poll before every read
    // and no switching to non-blocking mode for the handshake.
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout) != 0
        || ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &writeTimeout, sizeof writeTimeout) != 0) {
        return;
    }
    m_ssl = SSL_new(context);
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, socket) != 1) {
        ERR_clear_error();
        return;
    }
    // Reads as much as has arrived, so the handshake's last message and the request that follows it
    // usually take one read.
    SSL_set_read_ahead(m_ssl, 1);
    m_handshakeDone = SSL_accept(m_ssl) == 1;
    ERR_clear_error();
}

TlsStream::~TlsStream()
{
    // The request head read into the buffer carries the bearer token.
    OPENSSL_cleanse(m_input.data(), m_inputHighWater);
    SSL_free(m_ssl);
}

bool TlsStream::is_readable() const
{
    return m_inputBegin < m_inputEnd || SSL_has_pending(m_ssl) == 1 || waitFor(m_socket, POLLIN, m_readTimeout);
}

bool TlsStream::is_writable() const
{
    return !m_failed && waitFor(m_socket, POLLOUT, m_writeTimeout);
}

ssize_t TlsStream::read(char *destination, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // An interim answer ("100 Continue") must reach the client before it sends the body.
    if (!flush()) {
        return -1;
    }
    if (m_inputBegin == m_inputEnd) {
        const int wanted = static_cast<int>(std::min<size_t>(size >= recordBytes ? size : recordBytes, INT_MAX));
        char *target = size >= recordBytes ? destination : m_input.data();
        const int received = SSL_read(m_ssl, target, wanted);
        if (received <= 0) {
            // A time-out, a reset or the client's close_notify: the request ends here either way.
            ERR_clear_error();
            return -1;
        }
        if (target == destination) {
            return received;
        }
        m_inputBegin = 0;
        m_inputEnd = static_cast<std::size_t>(received);
        m_inputHighWater = std::max(m_inputHighWater, m_inputEnd);
    }
    const std::size_t taken = std::min(size, m_inputEnd - m_inputBegin);
    std::memcpy(destination, m_input.data() + m_inputBegin, taken);
    m_inputBegin += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t TlsStream::write(const char *source, size_t size)
{
    if (m_failed) {
        return -1;
    }
    if (m_output.size() + size <= recordBytes) {
        m_output.append(source, size);
        return static_cast<ssize_t>(size);
    }
    if (!flush() || !writeAll(source, size)) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

bool TlsStream::flush()
{
    if (m_output.empty()) {
        return !m_failed;
    }
    const bool written = writeAll(m_output.data(), m_output.size());
    m_output.clear();
    return written;
}

bool TlsStream::writeAll(const char *source, size_t size)
{
    while (size > 0 && !m_failed) {
        const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
        // Without partial writes enabled, SSL_write returns only once all of `chunk` is sent.
        if (SSL_write(m_ssl, source, chunk) != chunk) {
            ERR_clear_error();
            m_failed = true;
            break;
        }
        source += chunk;
        size -= static_cast<size_t>(chunk);
    }
    return !m_failed;
}

void TlsStream::closeGracefully()
{
    if (m_handshakeDone && !m_failed) {
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
}

void TlsStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    ip.clear();
    port = 0;
}

void TlsStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    ip.clear();
    port = 0;
}
