/*
 * Walks UTF-8 JSON text with one cursor, m_position, and hands out one value per call. The read
 * functions rely on peek(), which skips white space and classifies the next value by its first
 * byte; they then check and consume the rest. To read a container, a caller enters it, calls
 * nextMember() or nextElement() until that returns false, and reads or skips exactly one value
 * after each true. That false means either the closing character or an error, and failed() tells
 * which. m_firstInContainer holds the open containers, innermost last.
 */
#include "Models/JsonReader.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lies outside the digit values 0 to 15, so readString() can test for a negative result.
    return -1;
}
} // namespace

bool JsonReader::fail()
{
    // Nothing clears this flag. From here on peek() answers invalid and advanceInContainer()
    // refuses, which ends the loops of a caller.
    m_failed = true;
    return false;
}

void JsonReader::skipWhitespace()
{
    while (m_position < m_text.size()) {
        const char c = m_text[m_position];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++m_position;
    }
}

bool JsonReader::expect(char c)
{
    skipWhitespace();
    if (m_position >= m_text.size() || m_text[m_position] != c)
        return fail();
    ++m_position;
    return true;
}

// Looks at one byte only and consumes nothing but white space, so the answer is a promise still to
// be checked: "tru" peeks as boolean, and readBool() then rejects it. The end of the text and an
// earlier failure both give invalid.
JsonReader::Type JsonReader::peek()
{
    if (m_failed)
        return Type::invalid;
    skipWhitespace();
    if (m_position >= m_text.size())
        return Type::invalid;
    switch (m_text[m_position]) {
    case '"':
        return Type::string;
    case '{':
        return Type::object;
    case '[':
        return Type::array;
    case 't':
    case 'f':
        return Type::boolean;
    case 'n':
        return Type::null;
    default:
        return (m_text[m_position] == '-' || isDigit(m_text[m_position])) ? Type::number : Type::invalid;
    }
}

bool JsonReader::readString(QString &out)
{
    if (peek() != Type::string)
        return fail();
    ++m_position;
    out.resize(0);
    // Stateless, because each run is decoded on its own. A run ends only at an ASCII byte or the
    // end of the text, so a valid multi-byte character is never split between two runs.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const char *data = m_text.data();
    for (;;) {
        // Copy the run up to the next quote, backslash or control character in one go.
        qsizetype runEnd = m_position;
        // Collects the bits of every byte in the run; a result below 0x80 proves that the whole
        // run is ASCII.
        unsigned char highBits = 0;
        while (runEnd < m_text.size()) {
            const auto c = static_cast<unsigned char>(data[runEnd]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            highBits |= c;
            ++runEnd;
        }
        if (runEnd > m_position) {
            const QByteArrayView run(data + m_position, runEnd - m_position);
            if (highBits < 0x80) {
                out += QLatin1StringView(run); // ASCII: no decoding, no temporary
            } else {
                out += decoder(run);
                if (decoder.hasError())
                    return fail();
            }
        }
        m_position = runEnd;
        if (m_position >= m_text.size())
            return fail();
        const char c = data[m_position++];
        if (c == '"')
            return true;
        if (c != '\\')
            return fail(); // raw control character
        if (m_position >= m_text.size())
            return fail();
        const char escape = data[m_position++];
        switch (escape) {
        case '"':
            out += u'"';
            break;
        case '\\':
            out += u'\\';
            break;
        case '/':
            out += u'/';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u': {
            if (m_position + 4 > m_text.size())
                return fail();
            // Four hex digits build one UTF-16 unit from the left: 00e9 gives 0, 0, 14, then 14 *
            // 16 + 9 = 233.
            int unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(data[m_position + i]);
                if (digit < 0)
                    return fail();
                unit = unit * 16 + digit;
            }
            m_position += 4;
            out += QChar(char16_t(unit)); // surrogate pairs arrive as two escapes and pair up in UTF-16
            break;
        }
        default:
            return fail();
        }
    }
}

// Scans with a local position and moves m_position only on success, so the slow path can start
// again from the opening quote. In the fast path, out is assigned only once the closing quote is
// found.
bool JsonReader::readUtf8String(QByteArray &out)
{
    if (peek() != Type::string)
        return fail();
    const char *data = m_text.data();
    const qsizetype start = m_position;
    QByteArray result;
    qsizetype position = start + 1;
    qsizetype runStart = position;
    while (position < m_text.size()) {
        const auto c = static_cast<unsigned char>(data[position]);
        if (c == '"') {
            result.append(data + runStart, position - runStart);
            out = std::move(result);
            m_position = position + 1;
            return true;
        }
        // Control characters are errors and bytes from 0x80 up need UTF-8 validation; both are
        // left to readString().
        if (c < 0x20 || c >= 0x80)
            break;
        if (c != '\\') {
            ++position;
            continue;
        }
        // Single-character escapes are resolved here ("\/" is frequent in Base64); \u goes the long way.
        if (position + 1 >= m_text.size())
            break;
        static constexpr char escapes[] = "\"\\/bfnrt";
        static constexpr char meanings[] = "\"\\/\b\f\n\r\t";
        // The two tables run in parallel, so the index of the letter is the index of its meaning.
        // The count of 8 keeps the terminating NUL out of the search.
        const char *found = std::char_traits<char>::find(escapes, 8, data[position + 1]);
        if (!found)
            break;
        // The rest of the text is an upper bound for the result, because each escape shrinks from
        // two bytes to one; reserving it once avoids repeated growth.
        if (result.isEmpty())
            result.reserve(m_text.size() - position);
        result.append(data + runStart, position - runStart);
        result.append(meanings[found - escapes]);
        position += 2;
        runStart = position;
    }
    // Non-ASCII text, \u escapes or an error: the validating reader decides.
    m_position = start;
    QString text;
    if (!readString(text))
        return false;
    out = text.toUtf8();
    return true;
}

// Checks the JSON grammar by hand first, since from_chars alone would accept forms that JSON
// forbids. integer is meaningful only when integral comes back true; value is set on every
// success.
bool JsonReader::readNumber(bool &integral, qint64 &integer, double &value)
{
    if (peek() != Type::number)
        return fail();
    const char *data = m_text.data();
    const qsizetype start = m_position;
    qsizetype p = m_position;
    if (data[p] == '-')
        ++p;
    if (p >= m_text.size() || !isDigit(data[p]))
        return fail();
    // A leading zero stands alone. For 012 the number ends after the 0, and the leftover 12 fails
    // at the next separator or in finished().
    if (data[p] == '0')
        ++p;
    else
        while (p < m_text.size() && isDigit(data[p]))
            ++p;
    integral = true;
    if (p < m_text.size() && data[p] == '.') {
        integral = false;
        ++p;
        if (p >= m_text.size() || !isDigit(data[p]))
            return fail();
        while (p < m_text.size() && isDigit(data[p]))
            ++p;
    }
    if (p < m_text.size() && (data[p] == 'e' || data[p] == 'E')) {
        integral = false;
        ++p;
        if (p < m_text.size() && (data[p] == '+' || data[p] == '-'))
            ++p;
        if (p >= m_text.size() || !isDigit(data[p]))
            return fail();
        while (p < m_text.size() && isDigit(data[p]))
            ++p;
    }
    m_position = p;
    if (integral) {
        // Any '.' or exponent has already ruled this branch out, so 1e3 is parsed as a double
        // below.
        const auto [end, error] = std::from_chars(data + start, data + p, integer);
        if (error == std::errc() && end == data + p) {
            value = double(integer);
            return true;
        }
        integral = false; // out of the 64-bit range: still a valid number
    }
    const auto [end, error] = std::from_chars(data + start, data + p, value);
    if (error == std::errc::result_out_of_range) {
        // Still a valid number, just not one a double holds; from_chars leaves value untouched.
        value = data[start] == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (error != std::errc())
        return fail();
    return true;
}

// A number that is fractional or too large returns false without setting m_failed. It has been
// consumed by then, so the reader stands behind it and the caller decides whether that is an
// error.
bool JsonReader::readInteger(qint64 &out)
{
    bool integral = false;
    qint64 integer = 0;
    double value = 0;
    if (!readNumber(integral, integer, value))
        return false;
    if (integral) {
        out = integer;
        return true;
    }
    // 2^63 itself does not fit; every double below it in magnitude that is whole does.
    constexpr double limit = 9223372036854775808.0;
    // This range check must precede the cast, which is undefined for a double outside qint64. 1e3
    // passes as 1000, 1.5 fails the trunc test, and -2^63 is accepted because it is exactly the
    // smallest qint64.
    if (!std::isfinite(value) || std::trunc(value) != value || value >= limit || value < -limit)
        return false;
    out = qint64(value);
    return true;
}

bool JsonReader::readBool(bool &out)
{
    if (peek() != Type::boolean)
        return fail();
    if (m_text.sliced(m_position).startsWith("true")) {
        m_position += 4;
        out = true;
        return true;
    }
    if (m_text.sliced(m_position).startsWith("false")) {
        m_position += 5;
        out = false;
        return true;
    }
    return fail();
}

bool JsonReader::readNull()
{
    if (peek() != Type::null || !m_text.sliced(m_position).startsWith("null"))
        return fail();
    m_position += 4;
    return true;
}

bool JsonReader::enterContainer(char open)
{
    // Depth is checked before the bracket is consumed: with 256 containers open, the next one
    // fails. This also bounds the recursion in skipValue().
    if (int(m_firstInContainer.size()) >= maximumDepth || !expect(open))
        return fail();
    m_firstInContainer.push_back(true);
    return true;
}

bool JsonReader::enterObject()
{
    return enterContainer('{');
}

bool JsonReader::enterArray()
{
    return enterContainer('[');
}

// Handles everything between two items, so callers never see commas. In [1,2] the first call finds
// the flag set and expects no comma, the second consumes the comma, and the third consumes the
// bracket and pops the flag.
bool JsonReader::advanceInContainer(char close)
{
    if (m_failed || m_firstInContainer.empty())
        return fail();
    skipWhitespace();
    if (m_position < m_text.size() && m_text[m_position] == close) {
        ++m_position;
        m_firstInContainer.pop_back();
        return false;
    }
    // A trailing comma is not caught here: in [1,] the comma is consumed and true returned, and
    // reading the missing value then fails at the bracket.
    if (!m_firstInContainer.back() && !expect(','))
        return false;
    m_firstInContainer.back() = false;
    return true;
}

// The order matters: advanceInContainer() deals with the comma or brace before the key is read,
// and the position ends just before the value.
bool JsonReader::nextMember(QString &key)
{
    return advanceInContainer('}') && readString(key) && expect(':');
}

bool JsonReader::nextElement()
{
    return advanceInContainer(']');
}

// Skipping validates as strictly as reading does, because it goes through the same functions.
// Nested containers are handled by recursion.
bool JsonReader::skipValue()
{
    QString scratch;
    switch (peek()) {
    case Type::string:
        return readString(scratch);
    case Type::number: {
        bool integral;
        qint64 integer;
        double value;
        return readNumber(integral, integer, value);
    }
    case Type::boolean: {
        bool value;
        return readBool(value);
    }
    case Type::null:
        return readNull();
    case Type::object:
        if (!enterObject())
            return false;
        while (nextMember(scratch)) {
            if (!skipValue())
                return false;
        }
        // The loop also ends on an error, so only the flag tells a proper closing brace from a
        // broken member.
        return !m_failed;
    case Type::array:
        if (!enterArray())
            return false;
        while (nextElement()) {
            if (!skipValue())
                return false;
        }
        return !m_failed;
    case Type::invalid:
        break;
    }
    return fail();
}

// Call this after the top-level value; it catches trailing text such as the second value in "1 2".
// Leftover text gives false but does not set m_failed.
bool JsonReader::finished()
{
    skipWhitespace();
    return !m_failed && m_firstInContainer.empty() && m_position == m_text.size();
}
