/*
 * Turns the bytes of a connection into one request by running Beast's parser in two stages, head
 * and then body. feed() passes new head bytes through guardHead() first, appends them to m_pending
 * and lets parsePending() hand them to Beast. Parsing pauses at the end of the head until
 * beginBody() sets the body limit and resumes. Whatever Beast has not consumed stays in m_pending,
 * which is how a pipelined next request survives. A failed state is final, and nothing resets the
 * object, so each request needs a new one.
 */
#include "RequestParser.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http = boost::beast::http;

struct RequestParser::Beast
{
    http::request_parser<http::string_body> parser;
};

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" among the last two characters has no room for two digits and is copied as it
        // stands. Decoding is a single pass: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

RequestParser::RequestParser(const Limits &limits)
    : m_limits(limits)
    , m_beast(std::make_unique<Beast>())
{
    auto &parser = m_beast->parser;
    // The head guard below refuses a head over its limit first; the parser's own limit is a second line.
    parser.header_limit(static_cast<std::uint32_t>(limits.headBytes));
    // No body limit while the head is read: a body's size is judged only once the request has passed the
    // checks that do not need it (beginBody), so a refused request reports why it was refused.
    parser.body_limit(boost::none);
    // Makes put() stop after the head, even when body bytes arrived in the same piece, so the
    // caller can decide before the body is parsed.
    parser.eager(false);
}

RequestParser::~RequestParser() = default;

void RequestParser::fail(int status)
{
    m_state = State::failed;
    m_failureStatus = status;
}

// Counts across calls, so a head split over several pieces is judged like one that came whole. It
// must see each head byte exactly once, which is why feed() passes only the new bytes and not
// m_pending.
bool RequestParser::guardHead(std::string_view bytes)
{
    for (const char c : bytes) {
        // The rest of this piece belongs to the body or the next request and does not count
        // against the head limits.
        if (m_headEndSeen) {
            return true;
        }
        if (++m_headBytesSeen > m_limits.headBytes) {
            fail(431);
            return false;
        }
        if (c != '\n') {
            // One more for the CR that ends a line.
            if (++m_currentLineBytes > m_limits.lineBytes + 1) {
                // With no line finished yet, the overlong one is the first, hence 414 instead of
                // 431.
                fail(m_linesSeen == 0 ? 414 : 431);
                return false;
            }
            m_lastByteWasCr = c == '\r';
            continue;
        }
        // Holds for a bare LF as well as for CR LF. An empty line before any other line does not
        // end the head; it is counted as a line below.
        const bool emptyLine = m_currentLineBytes == 0 || (m_currentLineBytes == 1 && m_lastByteWasCr);
        m_currentLineBytes = 0;
        m_lastByteWasCr = false;
        if (emptyLine && m_linesSeen > 0) {
            m_headEndSeen = true;
            continue;
        }
        // The request line and at most headerCount fields.
        if (++m_linesSeen > m_limits.headerCount + 1) {
            fail(431);
            return false;
        }
    }
    return true;
}

RequestParser::State RequestParser::feed(std::string_view bytes)
{
    if (m_state == State::failed) {
        return m_state;
    }
    if (m_state == State::readingHead && !guardHead(bytes)) {
        return m_state;
    }
    m_pending.append(bytes);
    // Not parsed now: the body limit is not set before beginBody(), and a complete request takes
    // no more bytes.
    if (m_state == State::headComplete || m_state == State::complete) {
        return m_state; // kept for beginBody() or the next request
    }
    return parsePending();
}

RequestParser::State RequestParser::parsePending()
{
    auto &parser = m_beast->parser;
    while (!m_pending.empty() && (m_state == State::readingHead || m_state == State::readingBody)) {
        boost::beast::error_code error;
        const std::size_t used = parser.put(boost::asio::buffer(m_pending.data(), m_pending.size()), error);
        m_pending.erase(0, used);
        // An incomplete element stays in m_pending and is offered again together with the next
        // bytes.
        if (error == http::error::need_more) {
            break;
        }
        if (error) {
            fail(error == http::error::body_limit ? 413 : error == http::error::header_limit ? 431 : 400);
            break;
        }
        if (m_state == State::readingHead && parser.is_header_done()) {
            m_state = State::headComplete;
            break;
        }
        if (m_state == State::readingBody && parser.is_done()) {
            m_state = State::complete;
            break;
        }
        // Without an error, a state change or consumed bytes, another round would repeat forever.
        if (used == 0) {
            break;
        }
    }
    return m_state;
}

std::string RequestParser::method() const
{
    return std::string(m_beast->parser.get().method_string());
}

std::string RequestParser::path() const
{
    std::string_view target = m_beast->parser.get().target();
    // The query is cut before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives "/a?b".
    if (const auto query = target.find('?'); query != std::string_view::npos) {
        target = target.substr(0, query);
    }
    return percentDecoded(target);
}

std::string RequestParser::header(std::string_view name) const
{
    const auto &fields = m_beast->parser.get();
    const auto found = fields.find(boost::beast::string_view(name.data(), name.size()));
    if (found == fields.end()) {
        return {};
    }
    return std::string(found->value());
}

bool RequestParser::keepAlive() const
{
    return m_beast->parser.get().keep_alive();
}

bool RequestParser::expectsContinue() const
{
    return equalsIgnoringCase(header("Expect"), "100-continue");
}

// Meaningful at headComplete, where Beast is already done if no body follows. Before that it is
// true for lack of a head, and after the body has been read it is false.
bool RequestParser::hasBody() const
{
    return !m_beast->parser.is_done();
}

std::optional<std::uint64_t> RequestParser::contentLength() const
{
    const auto length = m_beast->parser.content_length();
    if (!length) {
        return std::nullopt;
    }
    return *length;
}

RequestParser::State RequestParser::beginBody(std::uint64_t limit)
{
    if (m_state != State::headComplete) {
        return m_state;
    }
    auto &parser = m_beast->parser;
    if (parser.is_done()) {
        m_state = State::complete;
        return m_state;
    }
    // A declared length over the limit is refused before any of the body is parsed. A chunked body
    // declares none, so body_limit() below catches it while it is read.
    if (const auto length = contentLength(); length && *length > limit) {
        fail(413);
        return m_state;
    }
    parser.body_limit(limit);
    parser.eager(true);
    m_state = State::readingBody;
    // Body bytes that came along with the head already wait in m_pending; they may be the whole
    // body, in which case no further feed() would come to parse them.
    return parsePending();
}

std::string RequestParser::takeBody()
{
    return std::move(m_beast->parser.get().body());
}
