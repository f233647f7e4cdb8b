#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Reads one HTTP/1.1 request from the bytes of a connection, as they arrive, within fixed limits: every
// line of the head, the whole head and the number of header fields are checked on each arriving piece,
// so a head that breaks a limit is refused as soon as it does, before more of it is read. The body is
// read only once the caller has decided it wants it (beginBody), and never beyond its limit.
class RequestParser
{
public:
    struct Limits
    {
        std::size_t lineBytes = 8 * 1024; // the request line and each header line, without the CRLF
        std::size_t headBytes = 64 * 1024; // everything up to and including the empty line
        std::size_t headerCount = 100;
    };

    enum class State {
        readingHead, // more bytes needed for the head
        headComplete, // the head is read; call beginBody() if the body is wanted, else the request is done
        readingBody,
        complete, // head and body read
        failed, // see failureStatus()
    };

    explicit RequestParser(const Limits &limits);
    ~RequestParser();
    RequestParser(const RequestParser &) = delete;
    RequestParser &operator=(const RequestParser &) = delete;

    // Takes the next bytes of the connection. Bytes past the end of this request (a pipelined next request)
    // are kept for leftover().
    State feed(std::string_view bytes);
    [[nodiscard]] State state() const { return m_state; }
    // The status to refuse a failed request with: 400 (malformed), 413 (body over its limit), 414 (request
    // line too long) or 431 (a header line, the head or the number of fields over its limit).
    [[nodiscard]] int failureStatus() const { return m_failureStatus; }

    // Once the head is complete:
    [[nodiscard]] std::string method() const;
    // The path of the target, percent-decoded, without the query.
    [[nodiscard]] std::string path() const;
    // The value of the first field of that name (compared without regard to case), empty when absent.
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] bool keepAlive() const;
    [[nodiscard]] bool expectsContinue() const;
    // Whether the request carries a body, and its declared length where it has one (not chunked).
    [[nodiscard]] bool hasBody() const;
    [[nodiscard]] std::optional<std::uint64_t> contentLength() const;

    // Starts reading the body, at most `limit` bytes of it (failureStatus() 413 beyond that).
    State beginBody(std::uint64_t limit);
    // The body once complete; leaves the parser without it.
    [[nodiscard]] std::string takeBody();
    // Bytes received after the end of this request.
    [[nodiscard]] std::string leftover() const { return m_pending; }

private:
    // Checks newly arrived head bytes against the limits; false when one is broken.
    bool guardHead(std::string_view bytes);
    void fail(int status);
    State parsePending();

    struct Beast;
    Limits m_limits;
    std::unique_ptr<Beast> m_beast;
    std::string m_pending; // received and not yet taken by the parser
    State m_state = State::readingHead;
    int m_failureStatus = 0;
    // The head guard's position.
    bool m_headEndSeen = false;
    std::size_t m_headBytesSeen = 0;
    std::size_t m_currentLineBytes = 0;
    bool m_lastByteWasCr = false;
    std::size_t m_linesSeen = 0;
};
