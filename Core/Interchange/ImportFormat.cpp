/*
 * Guesses a file's format from cheap signs and translates formats to and from their command-line
 * names. Detection goes from the binary signature to the first character and then to the CSV
 * header, and the first match wins. Nothing is validated beyond these signs. Both name lookups
 * search the same table, so they cannot disagree.
 */
#include "Interchange/ImportFormat.h"

#include "Interchange/CsvTable.h"
#include "Interchange/KdbxReader.h"

#include <array>
#include <utility>

namespace {
// A new format needs a row here and a larger array size; without a row, name() returns a null
// string.
constexpr std::array<std::pair<ImportFormat, const char *>, 7> formatNames {{
    {ImportFormat::automatic, "auto"},
    {ImportFormat::kdbx, "kdbx"},
    {ImportFormat::keepassXml, "keepass-xml"},
    {ImportFormat::keepassCsv, "keepass-csv"},
    {ImportFormat::bitwardenJson, "bitwarden-json"},
    {ImportFormat::bitwardenCsv, "bitwarden-csv"},
    {ImportFormat::browserCsv, "browser-csv"},
}};

QByteArrayView withoutBomAndSpace(QByteArrayView content)
{
    // The mark must go first: trimmed() does not count its bytes as white space, and they would
    // hide the leading "<" or "{".
    if (content.startsWith("\xEF\xBB\xBF"))
        content = content.sliced(3);
    return content.trimmed();
}
} // namespace

namespace ImportFormats {

ImportFormat detect(QByteArrayView content)
{
    // Binary content is tested untouched, before any trimming.
    if (KdbxReader::looksLikeKdbx(content))
        return ImportFormat::kdbx;
    const QByteArrayView text = withoutBomAndSpace(content);
    // Only the first 4096 bytes are searched for the root tag, so a longer preamble, like any
    // other XML, gives automatic.
    if (text.startsWith("<"))
        return text.first(std::min<qsizetype>(text.size(), 4096)).contains("<KeePassFile") ? ImportFormat::keepassXml
                                                                                           : ImportFormat::automatic;
    // Any text that opens like a JSON object lands here; its keys are not looked at.
    if (text.startsWith("{"))
        return ImportFormat::bitwardenJson;
    // A CSV is told apart by its header line alone.
    const qsizetype lineEnd = text.indexOf('\n');
    auto header = CsvTable::parse(QString::fromUtf8(lineEnd < 0 ? text : text.first(lineEnd)));
    if (!header)
        return ImportFormat::automatic;
    if (header->column(u"login_password") >= 0 && header->column(u"type") >= 0)
        return ImportFormat::bitwardenCsv;
    if (header->column(u"Title") >= 0 && header->column(u"Username") >= 0 && header->column(u"Password") >= 0)
        return ImportFormat::keepassCsv;
    if (header->column(u"url") >= 0 && header->column(u"username") >= 0 && header->column(u"password") >= 0)
        return ImportFormat::browserCsv;
    return ImportFormat::automatic;
}

std::optional<ImportFormat> fromName(QStringView name)
{
    for (const auto &[format, formatName] : formatNames) {
        if (name == QLatin1String(formatName))
            return format;
    }
    return std::nullopt;
}

QString name(ImportFormat format)
{
    for (const auto &[candidate, formatName] : formatNames) {
        if (candidate == format)
            return QString::fromLatin1(formatName);
    }
    return {};
}

} // namespace ImportFormats
