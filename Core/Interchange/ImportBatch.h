#pragma once

#include "Models/VaultEntry.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// What a source file holds, mapped onto vault entries. Times the source lacks are absent here
// and stamped with the import time later.
struct ImportedEntry
{
    QString title;
    QString username;
    QString password;
    QString url;
    QString notes;
    std::optional<QString> totpSecret;
    bool isFavorite = false;
    std::optional<Timestamp> createdAt;
    std::optional<Timestamp> updatedAt;
    std::optional<QUuid> sourceID; // kept when the vault has no entry with it
};

struct ImportBatch
{
    QList<ImportedEntry> entries;
    int skippedTrash = 0; // in a recycle bin or trash
    int skippedOtherTypes = 0; // cards, identities, notes: not logins
};

namespace ImportMapping {
// Appends "label: value" lines after the notes, one per extra field, so nothing of the source is lost.
void appendLabelledLines(QString &notes, const QList<std::pair<QString, QString>> &lines);
// The one-time-code secret as the source wrote it, or absent when empty.
std::optional<QString> totpFrom(const QString &value);
} // namespace ImportMapping
