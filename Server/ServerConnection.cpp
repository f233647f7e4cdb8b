#include "ServerConnection.h"

#include "EventLoop.h"
#include "HttpAnswer.h"
#include "MemoryTrimmer.h"
#include "RequestParser.h"
#include "SyncService.h"
#include "TlsSocket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = ServerConnection::Clock;

namespace {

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

class Connection final : public ServerConnection
{
public:
    Connection(const ConnectionContext &context, EventLoop &loop, tcp::socket socket, SSL *session, std::string address)
        : m_context(context)
        , m_loop(loop)
        , m_tls(std::move(socket), session)
        , m_address(std::move(address))
    {
    }
    ~Connection() override { m_context.release(m_address); }

    // On the connection's loop.
    void start() override
    {
        m_loop.connections.push_back(weak_from_this());
        if (m_context.stopRequested) {
            close();
            return;
        }
        m_phase = Phase::awaitingHead;
        expiresAfter(m_context.headTime);
        m_tls.asyncHandshake([self = sharedThis()](TlsSocket::ErrorCode error) {
            if (error) {
                self->close();
                return;
            }
            self->newRequest({});
        });
    }

    // On the connection's loop.
    void closeIfIdle() override
    {
        if (m_phase == Phase::awaitingHead && !m_headStarted) {
            close();
        }
    }
    void closeIfLate(Clock::time_point now) override
    {
        if (m_phase != Phase::closed && now >= m_deadline) {
            close();
        }
    }

private:
    std::shared_ptr<Connection> sharedThis() { return std::static_pointer_cast<Connection>(shared_from_this()); }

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
                            [self = sharedThis(), next](TlsSocket::ErrorCode error, std::size_t bytes) {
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
        expiresAfter(m_context.writeTimeout);
        m_tls.asyncWriteSome(bytes.data(), bytes.size(),
                             [self = sharedThis(), bytes, next](TlsSocket::ErrorCode error, std::size_t written) {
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
        asio::post(m_context.handlers, [self = sharedThis(), work = std::move(work)]() mutable {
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
            answer = m_context.service.handle(m_method, m_path, m_authorization, readBody);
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
        const RequestParser::State state = m_parser->beginBody(m_context.maxBodyBytes);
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
        m_deadline = m_bodyStart + m_context.readTimeout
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
            m_context.memoryTrimmer.noteBuffer((*m_body)->capacity());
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
        m_context.memoryTrimmer.noteBuffer(answer.body.size());
        const bool bodyLeftUnread = m_bodyUnread || !requestRead
            || (m_parser->state() == RequestParser::State::headComplete && m_parser->hasBody());
        const bool keepAlive = requestRead && !bodyLeftUnread && m_parser->keepAlive() && !m_context.stopRequested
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
            expiresAfter(std::min<std::chrono::seconds>(keepAliveIdle, m_context.headTime));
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
        if (m_bodyReceived > m_context.maxBodyBytes + RequestParser::Limits {}.headBytes) {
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
        m_tls.asyncShutdown([self = sharedThis()](TlsSocket::ErrorCode) { self->close(); });
    }

    void close()
    {
        m_phase = Phase::closed;
        m_tls.close();
    }

    // Answers up to this size are sent with their head in one piece.
    static constexpr std::size_t smallAnswerBytes = 16 * 1024;

    const ConnectionContext &m_context;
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

std::shared_ptr<ServerConnection> ServerConnection::create(const ConnectionContext &context, EventLoop &loop,
                                                           tcp::socket socket, SSL *session, std::string address)
{
    return std::make_shared<Connection>(context, loop, std::move(socket), session, std::move(address));
}
