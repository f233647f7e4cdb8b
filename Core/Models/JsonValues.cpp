/*
 * Converts between JSON values and the exact forms that records need: a checked 64-bit integer on
 * the way in, quoted string literals on the way out. The writers append to the caller's buffer and
 * leave its earlier content alone, so a record can be assembled in one QByteArray. appendString()
 * accepts any UTF-16 text, while appendAsciiWithEscapedSolidus() is a shortcut for a narrower
 * input.
 */
#include "Models/JsonValues.h"

namespace JsonValues {

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger falls back to its argument when the number is not integral or out of range;
    // two different fall-backs tell that case apart from a stored value equal to either.
    const qint64 first = value.toInteger(0);
    // A stored 0 gives 0 both times and is returned; 1.5 gives 0 and then 1, so it is refused.
    const qint64 second = value.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

void appendString(QByteArray &out, QStringView text, bool escapeSolidus)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char16_t *units = text.utf16();
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\' && !(escapeSolidus && c == u'/')) {
                out += char(c);
                continue;
            }
            // Reached only by characters that need an escape, so '/' arrives here only when
            // escapeSolidus is set.
            switch (c) {
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            case u'/':
                out += "\\/";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
            continue;
        }
        char32_t scalar = c;
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts as lone.
        if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(units[i + 1])) {
            scalar = QChar::surrogateToUcs4(c, units[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate has no UTF-8 form; the escape keeps the text exactly as it was.
            out += "\\u";
            out += hex[c >> 12];
            out += hex[(c >> 8) & 0xF];
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
            continue;
        }
        // UTF-8 takes two, three or four bytes by size, six bits in each continuation byte. U+00E9
        // becomes C3 A9, and U+20AC becomes E2 82 AC.
        if (scalar < 0x800) {
            out += char(0xC0 | (scalar >> 6));
            out += char(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            out += char(0xE0 | (scalar >> 12));
            out += char(0x80 | ((scalar >> 6) & 0x3F));
            out += char(0x80 | (scalar & 0x3F));
        } else {
            out += char(0xF0 | (scalar >> 18));
            out += char(0x80 | ((scalar >> 12) & 0x3F));
            out += char(0x80 | ((scalar >> 6) & 0x3F));
            out += char(0x80 | (scalar & 0x3F));
        }
    }
    out += '"';
}

// Copies whole runs between slashes instead of single characters. Only '/' is escaped, so the
// caller must pass text without quotes, backslashes or control characters.
void appendAsciiWithEscapedSolidus(QByteArray &out, QByteArrayView ascii)
{
    out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        if (ascii[i] != '/')
            continue;
        out += ascii.sliced(runStart, i - runStart);
        out += "\\/";
        runStart = i + 1;
    }
    // The rest after the last slash, or the whole text if there was none; it may be empty.
    out += ascii.sliced(runStart);
    out += '"';
}

} // namespace JsonValues
