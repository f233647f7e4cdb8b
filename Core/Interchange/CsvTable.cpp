/*
 * Turns CSV text into a header and rows in a single pass over the characters. Characters gather in
 * field, finished fields in record and finished records in records; a comma or line break outside
 * quotes moves them up a level. The first record kept becomes the header, and column looks up
 * positions in it for value to read.
 */
#include "Interchange/CsvTable.h"

std::expected<CsvTable, InterchangeError> CsvTable::parse(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool inQuotes = false;
    bool fieldWasQuoted = false;
    auto endField = [&] {
        record.append(field);
        field.clear();
        fieldWasQuoted = false;
    };
    auto endRecord = [&] {
        endField();
        // A line with nothing on it arrives as one empty field; a line holding just a comma has
        // two and is kept.
        if (!(record.size() == 1 && record.constFirst().isEmpty()))
            records.append(record);
        record.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one, so "a""b" gives a"b; the extra
                // step skips the second.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field.append(c);
            }
        } else if (c == QLatin1Char('"')) {
            // A quote opens a field only at its start; elsewhere it is text.
            if (field.isEmpty() && !fieldWasQuoted)
                inQuotes = fieldWasQuoted = true;
            else
                field.append(c);
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\n')) {
            endRecord();
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endRecord();
        } else {
            field.append(c);
        }
    }
    if (inQuotes)
        return std::unexpected(InterchangeError::malformed);
    // Covers a last line without a line break; after a final line break both are empty and no
    // extra record appears.
    if (!field.isEmpty() || !record.isEmpty())
        endRecord();
    if (records.isEmpty())
        return std::unexpected(InterchangeError::missingColumn);
    CsvTable table;
    table.header = records.takeFirst();
    if (!table.header.isEmpty() && table.header.first().startsWith(QChar(0xFEFF)))
        table.header.first().remove(0, 1);
    // Padding makes each header index valid in the row; longer rows keep their extra fields.
    for (QStringList &row : records) {
        while (row.size() < table.header.size())
            row.append(QString());
    }
    table.rows = std::move(records);
    return table;
}

int CsvTable::column(QStringView name) const
{
    for (int i = 0; i < header.size(); ++i) {
        if (QStringView(header.at(i)).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
