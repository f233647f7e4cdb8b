/*
 * Appends the new entries to the open vault in memory, then writes it, and marks it for sync only
 * once that succeeded.
 */
#include "VaultManager.h"

#include <QSet>

using UnlockedVault = VaultCrypto::UnlockedVault;

std::expected<void, VaultManager::Error> VaultManager::importEntries(const QList<VaultEntry> &newEntries)
{
    if (!m_unlocked || newEntries.isEmpty())
        return {};
    // Kept whole, so that a failed seal or write takes every added entry back out of memory too.
    const UnlockedVault before = *m_unlocked;
    QSet<QUuid> taken;
    for (const VaultEntry &entry : std::as_const(m_unlocked->payload.entries))
        taken.insert(entry.id);
    for (VaultEntry entry : newEntries) {
        // Keeps ids unique across old and new entries: if two imported ones share an id the vault
        // lacks, the first keeps it and the second gets a fresh one.
        while (entry.id.isNull() || taken.contains(entry.id))
            entry.id = QUuid::createUuid();
        taken.insert(entry.id);
        // An entry that carries a deletion mark is imported as a live one.
        entry.deletedAt.reset();
        m_unlocked->payload.entries.append(std::move(entry));
    }
    auto written = writeOpenVault([this](UnlockedVault &vault) {
        vault.payload.revision += 1;
        vault.payload.lastModifiedDevice = m_deviceName;
        vault.payload.lastModifiedAt = m_clock.now();
    });
    if (!written) {
        *m_unlocked = before;
        return written;
    }
    setNeedsSyncPush(true);
    refreshEntries();
    return {};
}
