#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <string>

// One accepted TLS connection as cpp-httplib's Stream, built for a server that answers one request per
// connection: reads come from a buffer filled a TLS record at a time (the library reads a request head
// byte by byte), and an answer's head and body leave together in as few TLS records and socket writes as
// possible. The socket stays blocking; its SO_RCVTIMEO and SO_SNDTIMEO bound a slow or silent client.
class TlsStream final : public httplib::Stream
{
public:
    // Applies the time-outs to `socket` and performs the TLS handshake on it; check handshakeDone().
    TlsStream(SSL_CTX *context, int socket, timeval readTimeout, timeval writeTimeout);
    ~TlsStream() override;
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    [[nodiscard]] bool handshakeDone() const { return m_handshakeDone; }
    SSL *ssl() const { return m_ssl; }

    // Sends what write() has held back; false if the client could not take it.
    [[nodiscard]] bool flush();
    // Sends close_notify, so the client can tell a complete answer from a cut one.
    void closeGracefully();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *destination, size_t size) override;
    // Writes all of `size` bytes or fails (-1); the library treats a short write as success.
    ssize_t write(const char *source, size_t size) override;
    // The handlers never use the peer's address, so it is not looked up.
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    int socket() const override { return m_socket; }

private:
    bool writeAll(const char *source, size_t size);

    // The most plaintext one TLS record carries.
    static constexpr std::size_t recordBytes = 16384;

    SSL *m_ssl = nullptr;
    int m_socket = -1;
    timeval m_readTimeout {};
    timeval m_writeTimeout {};
    bool m_handshakeDone = false;
    bool m_failed = false;
    std::array<char, recordBytes> m_input {};
    std::size_t m_inputBegin = 0;
    std::size_t m_inputEnd = 0;
    std::size_t m_inputHighWater = 0; // how much of the buffer was ever filled, to wipe
    std::string m_output;
};
