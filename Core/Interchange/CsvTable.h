#pragma once

#include "Interchange/InterchangeError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>

// A comma-separated table as RFC 4180 has it: quoted fields may hold commas, quotes and line breaks.
struct CsvTable
{
    QStringList header; // as written, without a byte-order mark
    QList<QStringList> rows; // blank lines dropped; short rows padded

    [[nodiscard]] static std::expected<CsvTable, InterchangeError> parse(const QString &text);
    // The index of the first header column named name (case-insensitive, trimmed), or -1.
    int column(QStringView name) const;
    // name's value in row, or the empty text when the column is absent.
    QString value(const QStringList &row, int column) const { return column >= 0 ? row.value(column) : QString(); }
};
