#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// Strict readers and a fast writer shared by the record formats.
namespace JsonValues {
// An integral JSON number that fits in 64 bits; nullopt for any other type or a fraction.
std::optional<qint64> integer(const QJsonValue &value);
// Appends text as a JSON string literal (quotes included). escapeSolidus writes "/" as "\/".
void appendString(QString &out, QStringView text, bool escapeSolidus = false);
} // namespace JsonValues
