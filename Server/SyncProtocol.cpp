#include "SyncProtocol.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace SyncProtocol {

namespace {

constexpr std::array<signed char, 256> makeBase64Table()
{
    std::array<signed char, 256> table {};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr auto base64Table = makeBase64Table();

bool isSlotCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.';
}

} // namespace

bool isValidSlot(std::string_view slot)
{
    if (slot.empty() || slot.size() > 128 || slot == "." || slot == "..") {
        return false;
    }
    for (const char c : slot) {
        if (!isSlotCharacter(c)) {
            return false;
        }
    }
    return true;
}

bool isStrictBase64(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t dataLength = text.size() - padding;
    for (std::size_t i = 0; i < dataLength; ++i) {
        if (base64Table[static_cast<unsigned char>(text[i])] < 0) {
            return false;
        }
    }
    if (padding > 0) {
        // The last character before the padding may only carry bits that belong to the decoded bytes.
        const int last = base64Table[static_cast<unsigned char>(text[dataLength - 1])];
        const int unusedBitsMask = padding == 2 ? 0x0f : 0x03;
        if ((last & unusedBitsMask) != 0) {
            return false;
        }
    }
    return true;
}

namespace {

// Reads a PUT body as a stream of SAX events instead of building a document: the blob, which can be tens
// of megabytes, is moved out of the parser's buffer rather than copied into a tree and out again.
// Members other than "base_revision" and "blob" are skipped; a repeated member counts with its last value,
// as in a parsed document.
class PutBodyReader final : public nlohmann::json_sax<nlohmann::json>
{
public:
    bool null() override { return scalar(Kind::other); }
    bool boolean(bool) override { return scalar(Kind::other); }
    bool number_integer(number_integer_t value) override
    {
        if (m_depth == 1 && m_key == Key::baseRevision) {
            m_baseValid = value >= 0;
            m_base = value;
        }
        return scalar(Kind::integer);
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        if (m_depth == 1 && m_key == Key::baseRevision) {
            m_baseValid = value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
            m_base = static_cast<std::int64_t>(m_baseValid ? value : 0);
        }
        return scalar(Kind::integer);
    }
    bool number_float(number_float_t, const string_t &) override { return scalar(Kind::other); }
    bool string(string_t &value) override
    {
        if (m_depth == 1 && m_key == Key::blob) {
            m_blob = std::move(value);
        }
        return scalar(Kind::string);
    }
    bool binary(binary_t &) override { return scalar(Kind::other); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        if (m_depth == 0) {
            m_notAnObject = true;
            return false;
        }
        return open();
    }
    bool end_array() override { return close(); }
    bool key(string_t &value) override
    {
        m_key = value == "base_revision" ? Key::baseRevision : value == "blob" ? Key::blob : Key::other;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

    bool notAnObject() const { return m_notAnObject; }

    std::expected<PutRequest, BodyError> result()
    {
        if (!m_baseSeen || !m_baseValid) {
            return std::unexpected(BodyError::badBaseRevision);
        }
        if (!m_blobIsString || !isStrictBase64(m_blob)) {
            return std::unexpected(BodyError::badBlob);
        }
        PutRequest request;
        request.baseRevision = m_base;
        request.blobLength = m_blob.size();
        request.blobStorage = std::move(m_blob);
        return request;
    }

private:
    enum class Key { baseRevision, blob, other };
    enum class Kind { integer, string, other };

    // A value directly inside the top-level object settles the member named by the last key.
    void settle(Kind kind)
    {
        if (m_depth != 1) {
            return;
        }
        if (m_key == Key::baseRevision) {
            m_baseSeen = true;
            if (kind != Kind::integer) {
                m_baseValid = false;
            }
        } else if (m_key == Key::blob) {
            m_blobIsString = kind == Kind::string;
            if (!m_blobIsString) {
                m_blob.clear();
            }
        }
    }
    bool scalar(Kind kind)
    {
        if (m_depth == 0) {
            m_notAnObject = true;
            return false;
        }
        settle(kind);
        return true;
    }
    bool open()
    {
        settle(Kind::other);
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    Key m_key = Key::other;
    bool m_notAnObject = false;
    bool m_baseSeen = false;
    bool m_baseValid = false;
    std::int64_t m_base = 0;
    bool m_blobIsString = false;
    std::string m_blob;
};

} // namespace

namespace {

bool isJsonWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where a JSON string that opens at `open` (a quote) closes, or npos when it does not.
std::size_t stringEnd(std::string_view text, std::size_t open)
{
    std::size_t i = open + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '"') {
            return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// The content of the string value of the top-level member "blob", located by tracking only strings and
// nesting. Empty when the body is not of the plain form this needs (exactly one "blob" key written
// without escapes, no escaped keys at the top level, a string value); the full parser decides those.
std::optional<std::pair<std::size_t, std::size_t>> findBlobSpan(std::string_view body)
{
    std::size_t i = 0;
    while (i < body.size() && isJsonWhitespace(body[i])) {
        ++i;
    }
    if (i == body.size() || body[i] != '{') {
        return std::nullopt;
    }
    ++i;
    int depth = 1;
    bool expectKey = true;
    int blobKeys = 0;
    std::optional<std::pair<std::size_t, std::size_t>> span;
    while (i < body.size() && depth > 0) {
        const char c = body[i];
        if (c == '"') {
            const std::size_t end = stringEnd(body, i);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            if (depth == 1 && expectKey) {
                expectKey = false;
                const std::string_view key = body.substr(i + 1, end - i - 1);
                if (key.find('\\') != std::string_view::npos) {
                    return std::nullopt;
                }
                if (key == "blob") {
                    ++blobKeys;
                    std::size_t k = end + 1;
                    while (k < body.size() && isJsonWhitespace(body[k])) {
                        ++k;
                    }
                    if (k == body.size() || body[k] != ':') {
                        return std::nullopt;
                    }
                    ++k;
                    while (k < body.size() && isJsonWhitespace(body[k])) {
                        ++k;
                    }
                    if (k == body.size() || body[k] != '"') {
                        return std::nullopt;
                    }
                    const std::size_t valueEnd = stringEnd(body, k);
                    if (valueEnd == std::string_view::npos) {
                        return std::nullopt;
                    }
                    span = std::pair {k + 1, valueEnd};
                    i = valueEnd + 1;
                    continue;
                }
            }
            i = end + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
        ++i;
    }
    if (blobKeys != 1) {
        return std::nullopt;
    }
    return span;
}

// The whole body through the JSON parser, members read by PutBodyReader.
std::expected<PutRequest, BodyError> parseMembers(const std::string &json)
{
    PutBodyReader reader;
    const bool parsed = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true);
    if (reader.notAnObject()) {
        return std::unexpected(BodyError::notAnObject);
    }
    if (!parsed) {
        return std::unexpected(BodyError::malformedJson);
    }
    return reader.result();
}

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

// Decodes the content of a JSON string that must hold Base64 text (which has at least one escape).
// Escapes that stand for anything but Base64 characters (a line break, say) make it unusable, so only
// "\/" and "\u00XX" are resolved.
std::optional<std::string> decodeBase64JsonString(std::string_view content)
{
    std::string text;
    std::size_t escape = content.find('\\');
    text.reserve(content.size());
    std::size_t i = 0;
    while (escape != std::string_view::npos) {
        text.append(content.substr(i, escape - i));
        if (escape + 1 >= content.size()) {
            return std::nullopt;
        }
        const char kind = content[escape + 1];
        if (kind == '/') {
            text.push_back('/');
            i = escape + 2;
        } else if (kind == 'u' && escape + 6 <= content.size()) {
            int codePoint = 0;
            for (std::size_t k = escape + 2; k < escape + 6; ++k) {
                const int digit = hexValue(content[k]);
                if (digit < 0) {
                    return std::nullopt;
                }
                codePoint = codePoint * 16 + digit;
            }
            if (codePoint >= 0x80) {
                return std::nullopt;
            }
            text.push_back(static_cast<char>(codePoint));
            i = escape + 6;
        } else {
            return std::nullopt;
        }
        escape = content.find('\\', i);
    }
    text.append(content.substr(i));
    return text;
}

} // namespace

std::expected<PutRequest, BodyError> parsePutBody(std::string body)
{
    // Fast path for the usual body: the members around the blob go through the JSON parser with the
    // blob's text cut out, and the blob's text, which is most of the body, is checked on its own. The
    // body is valid JSON exactly when both parts are, since a valid string's content is swapped for
    // another valid string's content. nlohmann's lexer copies a string character by character, which
    // costs about 30 ns a byte here; a 3 MB blob would take a tenth of a second.
    if (const auto span = findBlobSpan(body)) {
        std::string skeleton;
        skeleton.reserve(body.size() - (span->second - span->first));
        skeleton.append(body, 0, span->first);
        skeleton.append(body, span->second);
        auto request = parseMembers(skeleton);
        if (!request) {
            return request;
        }
        const std::string_view content = std::string_view(body).substr(span->first, span->second - span->first);
        if (content.find('\\') == std::string_view::npos) {
            if (!isStrictBase64(content)) {
                return std::unexpected(BodyError::badBlob);
            }
            request->blobStorage = std::move(body);
            request->blobOffset = span->first;
            request->blobLength = span->second - span->first;
            return request;
        }
        auto blob = decodeBase64JsonString(content);
        if (!blob || !isStrictBase64(*blob)) {
            return std::unexpected(BodyError::badBlob);
        }
        request->blobLength = blob->size();
        request->blobStorage = std::move(*blob);
        return request;
    }
    return parseMembers(body);
}

const char *describe(BodyError error)
{
    switch (error) {
    case BodyError::malformedJson:
        return "body is not valid JSON";
    case BodyError::notAnObject:
        return "body is not a JSON object";
    case BodyError::badBaseRevision:
        return "\"base_revision\" must be a non-negative integer";
    case BodyError::badBlob:
        return "\"blob\" must be a string of standard Base64";
    }
    return "bad request";
}

} // namespace SyncProtocol
