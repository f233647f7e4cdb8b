#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// Strict readers and fast writers shared by the record formats.
namespace JsonValues {
// An integral JSON number that fits in 64 bits; nullopt for any other type or a fraction.
std::optional<qint64> integer(const QJsonValue &value);
// Appends text as a UTF-8 JSON string literal (quotes included). escapeSolidus writes "/" as "\/".
// A lone surrogate is written as its \u escape, so that the text reads back unchanged.
void appendString(QByteArray &out, QStringView text, bool escapeSolidus = false);
// Appends ASCII bytes (such as Base64 text) as a JSON string literal, "/" written as "\/".
void appendAsciiWithEscapedSolidus(QByteArray &out, QByteArrayView ascii);
} // namespace JsonValues
