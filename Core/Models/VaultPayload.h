#pragma once

#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The decrypted contents of a vault. Its JSON form exists only inside the sealed payload.
struct VaultPayload
{
    QList<VaultEntry> entries; // tombstones included
    qint64 revision = 0;
    QString lastModifiedDevice;
    Timestamp lastModifiedAt;
    // When the master password was last changed on any device (absent: never since this was recorded). Lets a
    // merge of two re-wrapped copies keep the later password on every device.
    std::optional<Timestamp> passwordChangedAt;

    // Compact UTF-8 JSON; dates with whole seconds.
    QByteArray toJson() const;
    // Nullopt for anything that is not a complete payload (missing keys, wrong types, bad dates or ids).
    static std::optional<VaultPayload> fromJson(QByteArrayView json);
};

namespace VaultEntryJson {
QJsonObject toJsonObject(const VaultEntry &entry);
std::optional<VaultEntry> fromJsonObject(const QJsonObject &object);
} // namespace VaultEntryJson
