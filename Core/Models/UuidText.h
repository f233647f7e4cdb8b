#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// The canonical text of identifiers: 36 characters, groups 8-4-4-4-12, upper case.
namespace UuidText {
QString canonical(const QUuid &uuid);
void appendCanonical(QByteArray &out, const QUuid &uuid);
// Accepts exactly 36 characters in the canonical layout, hex digits in either case; no braces.
std::optional<QUuid> parse(QStringView text);
} // namespace UuidText
