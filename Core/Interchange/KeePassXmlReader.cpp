/*
 * Walks the decrypted XML once, front to back, and collects its entries into an ImportBatch. Each
 * parsing method starts on its element's start tag and, if all goes well, returns once the end tag
 * is consumed, which is what lets the loops nest. Protected values share one running key stream,
 * so they have to be decrypted in document order, even in parts that are then thrown away.
 * Failures are either noted in m_failed, which stops the loops, or held by the XML reader, and
 * run() looks at both before it gives out the batch.
 */
#include "Interchange/KeePassXmlReader.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtEndian>

namespace {

// KDBX 4 writes times as base64 of little-endian seconds since 0001-01-01T00:00:00Z.
constexpr qint64 secondsFromYearOneToEpoch = 62'135'596'800;
// The top group has depth 0, so depth 200 is still read and 201 is refused.
constexpr int maxGroupDepth = 200;

// A dash tells the two forms apart: ISO dates contain it and the standard base64 alphabet does
// not. Text that fits neither form gives nullopt.
std::optional<Timestamp> parseTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.contains(QLatin1Char('-'))) {
        QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODate);
        if (!parsed.isValid())
            return std::nullopt;
        // A date without an offset is parsed as local time. This relabels it as UTC without moving
        // the clock, so 12:00 stays 12:00 whatever the machine's time zone.
        if (parsed.timeSpec() == Qt::LocalTime)
            parsed.setTimeSpec(Qt::UTC);
        return Timestamp::fromSeconds(double(parsed.toSecsSinceEpoch()));
    }
    const auto decoded = QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 8)
        return std::nullopt;
    const qint64 seconds = qFromLittleEndian<qint64>(decoded.decoded.constData());
    // A stored value of 62,135,596,860 becomes 60, one minute after the Unix epoch.
    return Timestamp::fromSeconds(double(seconds - secondsFromYearOneToEpoch));
}

bool isTrue(QStringView text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Good for one run(), which moves the batch out. The XML is copied, but the stream is only
// borrowed and may be null as long as no protected value turns up.
class Parser
{
public:
    Parser(QByteArrayView xml, KdbxCrypto::InnerStream *stream)
        : m_xml(xml.toByteArray())
        , m_stream(stream)
    {
    }

    std::expected<ImportBatch, InterchangeError> run()
    {
        // Broken XML counts as malformed, while sound XML with another root element is simply not
        // this format.
        if (!m_xml.readNextStartElement() || m_xml.name() != QLatin1String("KeePassFile"))
            return std::unexpected(m_xml.hasError() ? InterchangeError::malformed : InterchangeError::unknownFormat);
        bool sawRoot = false;
        // Meta has to come before Root for the recycle bin to be known when the groups are read,
        // since nothing is visited twice.
        while (!m_failed && m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("Meta"))
                parseMeta();
            else if (m_xml.name() == QLatin1String("Root"))
                sawRoot = true, parseRoot();
            else
                skip();
        }
        if (m_failed)
            return std::unexpected(*m_failed);
        // An XML error ends the loops without setting m_failed, so it is caught here and the
        // entries gathered so far are dropped.
        if (m_xml.hasError() || !sawRoot)
            return std::unexpected(InterchangeError::malformed);
        return std::move(m_batch);
    }

private:
    QString text()
    {
        // readElementText fails on nested elements; that is malformed for the leaves read here.
        return m_xml.readElementText();
    }

    void skip()
    {
        // Protected values inside skipped parts still advance the inner stream.
        int depth = 1;
        // The depth starts at 1 for the element already entered. readValue() consumes its own end
        // tag, so a Value must not raise the depth.
        while (depth > 0 && !m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (m_xml.name() == QLatin1String("Value")) {
                    readValue();
                    continue;
                }
                ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            }
        }
    }

    // At a <Value> start: its text, decrypted when protected.
    QString readValue()
    {
        // The attribute has to be read first, because readElementText() moves the reader on to the
        // end tag.
        const bool isProtected = isTrue(m_xml.attributes().value(QLatin1String("Protected")));
        const QString raw = m_xml.readElementText();
        if (!isProtected)
            return raw;
        if (!m_stream) {
            m_failed = InterchangeError::malformed;
            return {};
        }
        // Decoding is strict because the number of bytes counts: one byte too few would shift the
        // key stream for every protected value that follows.
        const auto decoded = QByteArray::fromBase64Encoding(raw.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            m_failed = InterchangeError::malformed;
            return {};
        }
        QByteArray plain = m_stream->apply(decoded.decoded);
        QString value = QString::fromUtf8(plain);
        wipeMemory(plain.data(), std::size_t(plain.size()));
        return value;
    }

    void parseMeta()
    {
        while (!m_failed && m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("RecycleBinUUID"))
                m_recycleBin = text().trimmed();
            else if (m_xml.name() == QLatin1String("RecycleBinEnabled"))
                m_recycleBinEnabled = isTrue(text().trimmed());
            else
                skip();
        }
    }

    void parseRoot()
    {
        while (!m_failed && m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("Group"))
                parseGroup({}, false, true, 0);
            else
                skip();
        }
    }

    // The UUIDs are compared as base64 text, not decoded. The empty test keeps a group with an
    // empty UUID from matching when Meta names no bin.
    bool isRecycleBin(const QString &uuid) const
    {
        static const QString none = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==");
        return !m_recycleBin.isEmpty() && m_recycleBin != none && uuid == m_recycleBin;
    }

    // Path and trash mark are passed by value, so what a group changes reaches its own subgroups
    // and entries but not its siblings. Both take effect only for children that come after the
    // UUID and Name elements.
    void parseGroup(QStringList path, bool inTrash, bool isTopGroup, int depth)
    {
        // Groups nest by recursion here; a hostile file must not run the stack out.
        if (depth > maxGroupDepth) {
            m_failed = InterchangeError::malformed;
            return;
        }
        // Only the first Name counts; a second one would add another level to the path.
        bool named = false;
        while (!m_failed && m_xml.readNextStartElement()) {
            // A view into the reader's data, so it is compared before a branch reads on.
            const auto name = m_xml.name();
            if (name == QLatin1String("UUID")) {
                // A recycle bin that is switched off is an ordinary group.
                if (isRecycleBin(text().trimmed()) && m_recycleBinEnabled)
                    inTrash = true;
            } else if (name == QLatin1String("Name")) {
                const QString groupName = text();
                // The top group is the database itself; its name is no folder.
                if (!isTopGroup && !named)
                    path.append(groupName);
                named = true;
            } else if (name == QLatin1String("Group")) {
                parseGroup(path, inTrash, false, depth + 1);
            } else if (name == QLatin1String("Entry")) {
                parseEntry(path, inTrash);
            } else {
                skip();
            }
        }
    }

    void parseTimes(ImportedEntry &entry)
    {
        while (!m_failed && m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("CreationTime"))
                entry.createdAt = parseTime(text());
            else if (m_xml.name() == QLatin1String("LastModificationTime"))
                entry.updatedAt = parseTime(text());
            else
                skip();
        }
    }

    // Key and Value may come in either order, as the pair is stored only at the end. The value is
    // decrypted on the spot to keep the stream in step.
    void parseString(QList<std::pair<QString, QString>> &fields)
    {
        QString key;
        QString value;
        while (!m_failed && m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("Key"))
                key = text();
            else if (m_xml.name() == QLatin1String("Value"))
                value = readValue();
            else
                skip();
        }
        fields.append({key, value});
    }

    // Fields are collected first and mapped after the loop, so the order in which the file lists
    // them does not decide which one-time password source wins.
    void parseEntry(const QStringList &path, bool inTrash)
    {
        ImportedEntry entry;
        QList<std::pair<QString, QString>> fields;
        QString tags;
        while (!m_failed && m_xml.readNextStartElement()) {
            const auto name = m_xml.name();
            if (name == QLatin1String("UUID")) {
                // Anything but 16 bytes leaves sourceID at its default instead of failing the
                // import.
                const auto raw = QByteArray::fromBase64Encoding(text().trimmed().toLatin1());
                if (raw && raw.decoded.size() == 16)
                    entry.sourceID = QUuid::fromRfc4122(raw.decoded);
            } else if (name == QLatin1String("Times")) {
                parseTimes(entry);
            } else if (name == QLatin1String("String")) {
                parseString(fields);
            } else if (name == QLatin1String("Tags")) {
                tags = text();
            } else {
                skip(); // History, AutoType, Binary, CustomData
            }
        }
        // Tested only now because the entry's protected values had to be read to advance the key
        // stream. Returning earlier would garble the entries after it.
        if (inTrash) {
            ++m_batch.skippedTrash;
            return;
        }
        QList<std::pair<QString, QString>> extra;
        QString otp;
        QString totpSeed;
        // If a standard field is repeated the last value stands, while custom fields are all kept
        // unless empty.
        for (auto &[key, value] : fields) {
            if (key == QLatin1String("Title"))
                entry.title = value;
            else if (key == QLatin1String("UserName"))
                entry.username = value;
            else if (key == QLatin1String("Password"))
                entry.password = value;
            else if (key == QLatin1String("URL"))
                entry.url = value;
            else if (key == QLatin1String("Notes"))
                entry.notes = value;
            else if (key == QLatin1String("otp"))
                otp = value;
            else if (key == QLatin1String("TOTP Seed"))
                totpSeed = value;
            else if (key != QLatin1String("TOTP Settings") && !value.isEmpty())
                extra.append({key, value});
        }
        // The seed field is used only when otp is missing or empty.
        entry.totpSecret = ImportMapping::totpFrom(otp.isEmpty() ? totpSeed : otp);
        QStringList otherTags;
        // "Favorite; work,home" marks the entry as a favourite and leaves "work, home" for the
        // notes.
        for (const QString &tag : tags.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
            const QString trimmed = tag.trimmed();
            if (trimmed.compare(QLatin1String("favorite"), Qt::CaseInsensitive) == 0
                || trimmed.compare(QLatin1String("favourite"), Qt::CaseInsensitive) == 0)
                entry.isFavorite = true;
            else if (!trimmed.isEmpty())
                otherTags.append(trimmed);
        }
        if (!otherTags.isEmpty())
            extra.append({QStringLiteral("Tags"), otherTags.join(QStringLiteral(", "))});
        if (!path.isEmpty())
            extra.append({QStringLiteral("Group"), path.join(QLatin1Char('/'))});
        // Has to follow the loop above, where assigning Notes would overwrite lines already
        // appended.
        ImportMapping::appendLabelledLines(entry.notes, extra);
        m_batch.entries.append(std::move(entry));
    }

    QXmlStreamReader m_xml;
    KdbxCrypto::InnerStream *m_stream;
    QString m_recycleBin;
    // True until Meta says otherwise, so a file that names a bin but omits this element has the
    // bin's entries skipped.
    bool m_recycleBinEnabled = true;
    ImportBatch m_batch;
    std::optional<InterchangeError> m_failed;
};

} // namespace

namespace KeePassXmlReader {
std::expected<ImportBatch, InterchangeError> read(QByteArrayView xml, KdbxCrypto::InnerStream *innerStream)
{
    return Parser(xml, innerStream).run();
}
} // namespace KeePassXmlReader
