#pragma once

#include "Crypto/SecureBytes.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// Another vault whose key this vault carries, so that writing this vault can seal that one afresh as well
// (same contents, new nonce) and the two change together on disk and on the server.
struct LinkedVault
{
    QUuid vaultID;
    SecureBytes vaultKey;
};

// The serialised text of each entry as a payload was last written, so that the next write serialises only the
// entries that changed since. The text is the vault's plaintext: it lives in memory that is wiped when replaced or
// released, and goes with the open vault. A copy starts empty, so that each copy of a vault builds its own.
class EntryTextCache
{
public:
    EntryTextCache() = default;
    EntryTextCache(const EntryTextCache &) { }
    EntryTextCache(EntryTextCache &&) noexcept = default;
    EntryTextCache &operator=(const EntryTextCache &other);
    EntryTextCache &operator=(EntryTextCache &&) noexcept = default;
    ~EntryTextCache() = default;

    void clear();
    bool isEmpty() const { return m_entries.isEmpty(); }
    // Wiped memory that sealing reuses for the padded text from one write to the next, so that a large payload
    // does not cost fresh pages on every write.
    std::vector<char, WipingAllocator<char>> &sealBuffer() { return m_sealBuffer; }

private:
    friend struct VaultPayload;
    // The entries as serialised: copies that share their texts with the payload's, so that an unchanged entry is
    // told by its texts' storage alone, without comparing characters.
    QList<VaultEntry> m_entries;
    std::vector<char, WipingAllocator<char>> m_text; // the whole payload text as last written
    std::vector<std::size_t> m_starts, m_ends; // where each entry's text begins and ends in m_text
    std::vector<char, WipingAllocator<char>> m_spare; // the text before last, whose storage the next one reuses
    std::vector<char, WipingAllocator<char>> m_sealBuffer;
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
    // The same text, taking the text of every entry the cache saw unchanged from it. The text is the cache's, which
    // then holds this payload's: valid until the cache next changes.
    QByteArrayView toJson(EntryTextCache &cache) const;
    // Both lists' links, each vault once; a vault in both keeps the key of `mine`.
    static QList<LinkedVault> unitedLinks(const QList<LinkedVault> &mine, const QList<LinkedVault> &theirs);
    // Nullopt for anything that is not a complete payload (missing keys, wrong types, bad dates or ids).
    static std::optional<VaultPayload> fromJson(QByteArrayView json);
};

namespace VaultEntryJson {
QJsonObject toJsonObject(const VaultEntry &entry);
std::optional<VaultEntry> fromJsonObject(const QJsonObject &object);
} // namespace VaultEntryJson
