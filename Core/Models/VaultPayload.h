#pragma once

#include "Crypto/SecureBytes.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Another vault whose key this vault carries, so that writing this vault can seal that one afresh as well
// (same contents, new nonce) and the two change together on disk and on the server.
struct LinkedVault
{
    QUuid vaultID;
    SecureBytes vaultKey;
};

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
    // Written only when not empty; a reader that predates it skips it like any unknown key.
    QList<LinkedVault> linkedVaults;

    // Compact UTF-8 JSON; dates with whole seconds.
    QByteArray toJson() const;
    // Both lists' links, each vault once; a vault in both keeps the key of `mine`.
    static QList<LinkedVault> unitedLinks(const QList<LinkedVault> &mine, const QList<LinkedVault> &theirs);
    // Nullopt for anything that is not a complete payload (missing keys, wrong types, bad dates or ids).
    static std::optional<VaultPayload> fromJson(QByteArrayView json);
};

namespace VaultEntryJson {
QJsonObject toJsonObject(const VaultEntry &entry);
std::optional<VaultEntry> fromJsonObject(const QJsonObject &object);
} // namespace VaultEntryJson
