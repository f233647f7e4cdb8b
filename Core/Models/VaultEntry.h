#pragma once

#include "Models/Timestamp.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One stored credential. Deleting an entry sets deletedAt (a tombstone); entries are never removed
// from a payload except by purgingExpiredTombstones.
struct VaultEntry
{
    QUuid id;
    QString title;
    QString username;
    QString password;
    QString url;
    QString notes;
    std::optional<QString> totpSecret;
    bool isFavorite = false;
    Timestamp createdAt;
    Timestamp updatedAt;
    std::optional<Timestamp> deletedAt;

    // Decrypted text must not stay behind in freed memory: the last copy of a text that goes, through
    // destruction or assignment, wipes its characters. Copies share their text until one changes.
    VaultEntry() = default;
    VaultEntry(const VaultEntry &) = default;
    VaultEntry(VaultEntry &&) noexcept = default;
    VaultEntry &operator=(const VaultEntry &other);
    VaultEntry &operator=(VaultEntry &&other) noexcept;
    ~VaultEntry();

    // Tombstones older than this many seconds are dropped by purgingExpiredTombstones.
    static constexpr double tombstoneLifetimeSeconds = 2'592'000; // 30 days

    bool isDeleted() const { return deletedAt.has_value(); }

    // Nothing when this is a tombstone deleted more than 30 days before now; the entry otherwise.
    std::optional<VaultEntry> purgingExpiredTombstones(Timestamp now) const;

    // The later of updatedAt and deletedAt; an absent deletedAt never wins.
    Timestamp effectiveTime() const;

    // Seven content fields joined by U+001F; identifier and timestamps are not part of it.
    static QString contentKey(const VaultEntry &entry);

    // Entry-by-entry reconciliation: the later effective time wins, ties go to the greater content key; at equal
    // content a tombstone beats a live copy, then the later updatedAt, the later deletedAt, the earlier createdAt
    // and the greater exact text decide, so the result does not depend on which side is local. Only fully
    // identical copies keep the local one. The result's order is not defined.
    static QList<VaultEntry> merge(const QList<VaultEntry> &local, const QList<VaultEntry> &remote);

    // Text fields compare by canonical equivalence, timestamps exactly.
    friend bool operator==(const VaultEntry &a, const VaultEntry &b);
};
