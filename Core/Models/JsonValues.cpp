#include "Models/JsonValues.h"

namespace JsonValues {

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger falls back to its argument when the number is not integral or out of range;
    // two different fall-backs tell that case apart from a stored value equal to either.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

void appendString(QString &out, QStringView text, bool escapeSolidus)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += u'"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && !(escapeSolidus && c == u'/'))
            continue;
        out += text.mid(runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case u'"': out += u"\\\""; break;
        case u'\\': out += u"\\\\"; break;
        case u'/': out += u"\\/"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        case u'\b': out += u"\\b"; break;
        case u'\f': out += u"\\f"; break;
        default:
            out += u"\\u00";
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 0xF]);
        }
    }
    out += text.mid(runStart);
    out += u'"';
}

} // namespace JsonValues
