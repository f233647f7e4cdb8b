/*
 * Writes identifiers in one fixed text form and reads them back, checking each character before Qt
 * parses the text.
 */
#include "Models/UuidText.h"

namespace UuidText {

QString canonical(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

void appendCanonical(QByteArray &out, const QUuid &uuid)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = uuid.toRfc4122();
    for (int i = 0; i < 16; ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
}

std::optional<QUuid> parse(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    // Text made up of zeros passes the checks and gives a null QUuid, not nullopt.
    return QUuid::fromString(text);
}

} // namespace UuidText
