/*
 * Turns the text of a password export into an ImportBatch. The CSV readers share one path:
 * CsvTable::parse, then requireColumns for the columns that must exist, then one ImportedEntry for
 * each row that is kept; the JSON reader walks a QJsonDocument instead. A structural error ends
 * the read with an InterchangeError and no partial batch, whereas an unreadable date or a blank
 * TOTP value just leaves that field unset. A folder or custom field has no place of its own in an
 * entry, so it is appended to the notes, which must therefore be filled in first.
 */
#include "Interchange/TextFormatReaders.h"

#include "Interchange/CsvTable.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

using Columns = QList<int>;

// The columns named, or missingColumn when one is absent.
std::expected<Columns, InterchangeError> requireColumns(const CsvTable &table,
                                                        std::initializer_list<const char *> names)
{
    // Indexes keep the order of names, not the order in the file: callers address them by
    // position, so a name list and its (*required)[n] uses must change together.
    Columns columns;
    for (const char *name : names) {
        const int column = table.column(QString::fromLatin1(name));
        if (column < 0)
            return std::unexpected(InterchangeError::missingColumn);
        columns.append(column);
    }
    return columns;
}

// Blank or unreadable text gives nullopt, so a bad date never rejects the entry it belongs to.
// Fractions of a second are accepted but dropped by the conversion to whole seconds.
std::optional<Timestamp> parseDateText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    // Text without a zone parses as local time. It is relabelled as UTC with the clock reading
    // kept, so "2024-01-02T03:04:05" means 03:04:05 UTC on whatever machine runs the import. Text
    // with "Z" or an offset does not come through here.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed.setTimeSpec(Qt::UTC);
    return Timestamp::fromSeconds(double(parsed.toSecsSinceEpoch()));
}

// Takes milliseconds since the epoch and keeps whole seconds: "1700000000123" becomes 1700000000.
// Zero, negative and non-numeric text count as no date.
std::optional<Timestamp> parseMilliseconds(const QString &text)
{
    bool ok = false;
    const qint64 milliseconds = text.trimmed().toLongLong(&ok);
    if (!ok || milliseconds <= 0)
        return std::nullopt;
    return Timestamp::fromSeconds(double(milliseconds / 1000));
}

// Compares whole path components, case-sensitively and at any depth: "Root/Recycle Bin/Old" is
// trash, "Root/Trash notes" is not.
bool isTrashPath(const QString &group)
{
    for (const QString &part : group.split(QLatin1Char('/'))) {
        if (part == QLatin1String("Recycle Bin") || part == QStringLiteral("回收站") || part == QLatin1String("Trash"))
            return true;
    }
    return false;
}

// KeePassXC's CSV writes the full group path from the database's top group ("Root/Internet").
QString folderBelowTop(const QString &group)
{
    // "Root/Internet/Mail" gives "Internet/Mail". An entry directly in "Root" gives an empty
    // string, for which appendLabelledLines then writes no line.
    const qsizetype slash = group.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : group.mid(slash + 1);
}

bool isTrue(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed == QLatin1String("1") || trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString hostOf(const QString &url)
{
    // fromUserInput also accepts an address without a scheme, so "example.com/login" yields
    // "example.com". Text in which no host is found is returned as it came.
    const QUrl parsed = QUrl::fromUserInput(url);
    return parsed.host().isEmpty() ? url : parsed.host();
}

} // namespace

namespace ImportMapping {
// Adds one "label: value" line per pair to the end of notes, in list order. Pairs with an empty
// value are skipped, and the line break goes in front of a line, so empty notes do not start with
// a blank one.
void appendLabelledLines(QString &notes, const QList<std::pair<QString, QString>> &lines)
{
    for (const auto &[label, value] : lines) {
        if (value.isEmpty())
            continue;
        if (!notes.isEmpty())
            notes += QLatin1Char('\n');
        notes += label + QStringLiteral(": ") + value;
    }
}

// Trims the value and passes it on without checking its form. Blank text becomes nullopt, so that
// an empty column is not taken for a secret.
std::optional<QString> totpFrom(const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}
} // namespace ImportMapping

namespace TextFormatReaders {

std::expected<ImportBatch, InterchangeError> keepassCsv(const QString &text)
{
    auto table = CsvTable::parse(text);
    if (!table)
        return std::unexpected(table.error());
    auto required = requireColumns(*table, {"Title", "Username", "Password", "URL"});
    if (!required)
        return std::unexpected(required.error());
    // These columns are optional: a missing one has a negative index and does not stop the import.
    const int group = table->column(u"Group");
    const int notes = table->column(u"Notes");
    const int totp = table->column(u"TOTP");
    const int modified = table->column(u"Last Modified");
    const int created = table->column(u"Created");
    ImportBatch batch;
    for (const QStringList &row : std::as_const(table->rows)) {
        const QString groupPath = table->value(row, group);
        // Checked before an entry is built, so trashed rows are counted in skippedTrash and their
        // passwords never enter the batch.
        if (isTrashPath(groupPath)) {
            ++batch.skippedTrash;
            continue;
        }
        ImportedEntry entry;
        // QStringList::value returns an empty string past the end of the list, so a row shorter
        // than the header gives empty fields instead of an out-of-range access.
        entry.title = row.value((*required)[0]);
        entry.username = row.value((*required)[1]);
        entry.password = row.value((*required)[2]);
        entry.url = row.value((*required)[3]);
        entry.notes = table->value(row, notes);
        entry.totpSecret = ImportMapping::totpFrom(table->value(row, totp));
        entry.createdAt = parseDateText(table->value(row, created));
        entry.updatedAt = parseDateText(table->value(row, modified));
        ImportMapping::appendLabelledLines(entry.notes, {{QStringLiteral("Group"), folderBelowTop(groupPath)}});
        batch.entries.append(std::move(entry));
    }
    return batch;
}

std::expected<ImportBatch, InterchangeError> bitwardenCsv(const QString &text)
{
    auto table = CsvTable::parse(text);
    if (!table)
        return std::unexpected(table.error());
    auto required = requireColumns(*table, {"type", "name", "login_uri", "login_username", "login_password"});
    if (!required)
        return std::unexpected(required.error());
    const int folder = table->column(u"folder");
    const int favorite = table->column(u"favorite");
    const int notes = table->column(u"notes");
    const int fields = table->column(u"fields");
    const int totp = table->column(u"login_totp");
    ImportBatch batch;
    for (const QStringList &row : std::as_const(table->rows)) {
        // Rows of another type are counted, not treated as errors. The match is exact apart from
        // surrounding white space.
        if (row.value((*required)[0]).trimmed() != QLatin1String("login")) {
            ++batch.skippedOtherTypes;
            continue;
        }
        ImportedEntry entry;
        entry.title = row.value((*required)[1]);
        // Several addresses are written one per line; the first is the entry's.
        entry.url = row.value((*required)[2]).section(QLatin1Char('\n'), 0, 0).trimmed();
        entry.username = row.value((*required)[3]);
        entry.password = row.value((*required)[4]);
        entry.notes = table->value(row, notes);
        entry.isFavorite = isTrue(table->value(row, favorite));
        entry.totpSecret = ImportMapping::totpFrom(table->value(row, totp));
        // The fields cell is added as it stands, with no label in front, and before the folder, so
        // the folder is the last line of the notes.
        const QString extraFields = table->value(row, fields);
        if (!extraFields.isEmpty())
            entry.notes += (entry.notes.isEmpty() ? QString() : QStringLiteral("\n")) + extraFields;
        ImportMapping::appendLabelledLines(entry.notes, {{QStringLiteral("Folder"), table->value(row, folder)}});
        batch.entries.append(std::move(entry));
    }
    return batch;
}

std::expected<ImportBatch, InterchangeError> bitwardenJson(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // The root must be an object; a file holding a bare array is malformed even if its JSON is
    // valid.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(InterchangeError::malformed);
    const QJsonObject root = document.object();
    // An encrypted export needs the account's keys, which a file does not carry.
    if (root.value(QLatin1String("encrypted")).toBool())
        return std::unexpected(InterchangeError::unsupportedCipher);
    if (!root.value(QLatin1String("items")).isArray())
        return std::unexpected(InterchangeError::malformed);
    // Maps folder id to folder name, built before the items because they refer to folders by id
    // alone. If an id occurs twice, the later name wins.
    std::map<QString, QString> folders;
    for (const QJsonValue &folder : root.value(QLatin1String("folders")).toArray())
        folders[folder[QLatin1String("id")].toString()] = folder[QLatin1String("name")].toString();

    ImportBatch batch;
    for (const QJsonValue &value : root.value(QLatin1String("items")).toArray()) {
        const QJsonObject item = value.toObject();
        // A deletedDate with a value marks a deleted item; null and absent both mean it is live.
        // This comes before the type test, so a deleted item that is not a login counts as trash
        // and not as another type.
        if (!item.value(QLatin1String("deletedDate")).isNull()
            && !item.value(QLatin1String("deletedDate")).isUndefined()) {
            ++batch.skippedTrash;
            continue;
        }
        // Type 1 is a login. A missing or non-numeric type reads as 0 and is skipped too.
        if (item.value(QLatin1String("type")).toInt() != 1) {
            ++batch.skippedOtherTypes;
            continue;
        }
        const QJsonObject login = item.value(QLatin1String("login")).toObject();
        ImportedEntry entry;
        entry.title = item.value(QLatin1String("name")).toString();
        entry.notes = item.value(QLatin1String("notes")).toString();
        entry.isFavorite = item.value(QLatin1String("favorite")).toBool();
        entry.username = login.value(QLatin1String("username")).toString();
        entry.password = login.value(QLatin1String("password")).toString();
        entry.totpSecret = ImportMapping::totpFrom(login.value(QLatin1String("totp")).toString());
        const QJsonArray uris = login.value(QLatin1String("uris")).toArray();
        if (!uris.isEmpty())
            entry.url = uris.first()[QLatin1String("uri")].toString();
        entry.createdAt = parseDateText(item.value(QLatin1String("creationDate")).toString());
        entry.updatedAt = parseDateText(item.value(QLatin1String("revisionDate")).toString());
        QList<std::pair<QString, QString>> extra;
        // Going through QVariant turns booleans and numbers into text, where toString() on the
        // JSON value would give an empty string: true becomes "true". A null value ends up empty
        // and adds no line.
        for (const QJsonValue &field : item.value(QLatin1String("fields")).toArray())
            extra.append(
                {field[QLatin1String("name")].toString(), field[QLatin1String("value")].toVariant().toString()});
        // An item whose folder id is not in the map is still imported, without a Folder line.
        const auto folder = folders.find(item.value(QLatin1String("folderId")).toString());
        if (folder != folders.end())
            extra.append({QStringLiteral("Folder"), folder->second});
        ImportMapping::appendLabelledLines(entry.notes, extra);
        batch.entries.append(std::move(entry));
    }
    return batch;
}

// Nothing is skipped here: each parsed row becomes an entry, and a missing title is made from the
// address.
std::expected<ImportBatch, InterchangeError> browserCsv(const QString &text)
{
    auto table = CsvTable::parse(text);
    if (!table)
        return std::unexpected(table.error());
    auto required = requireColumns(*table, {"url", "username", "password"});
    if (!required)
        return std::unexpected(required.error());
    const int name = table->column(u"name");
    // The column may carry either name. An absent one is negative, so the larger index is the one
    // present: 5 and -1 give 5. With both present, the one further right is used.
    const int notes = std::max(table->column(u"note"), table->column(u"notes"));
    const int created = table->column(u"timeCreated");
    const int changed = table->column(u"timePasswordChanged");
    ImportBatch batch;
    for (const QStringList &row : std::as_const(table->rows)) {
        ImportedEntry entry;
        entry.url = row.value((*required)[0]);
        entry.username = row.value((*required)[1]);
        entry.password = row.value((*required)[2]);
        entry.title = table->value(row, name);
        // Covers both a file without a name column and a row with a blank name. It needs
        // entry.url, which is set above.
        if (entry.title.isEmpty())
            entry.title = hostOf(entry.url);
        entry.notes = table->value(row, notes);
        entry.createdAt = parseMilliseconds(table->value(row, created));
        entry.updatedAt = parseMilliseconds(table->value(row, changed));
        batch.entries.append(std::move(entry));
    }
    return batch;
}

} // namespace TextFormatReaders
