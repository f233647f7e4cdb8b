#include "Sync/SyncCancellation.h"
#include "Sync/SyncEngine.h"
#include "Sync/SyncThread.h"
#include "VaultManager.h"

#include <map>

QCoro::Task<bool> VaultManager::syncNow(std::optional<SyncClient> client)
{
    if (!client || m_syncInProgress)
        co_return false;
    setSyncInProgress(true);
    setSyncMessage(std::nullopt);

    m_syncCancellation = std::make_shared<SyncCancellation>();
    client->setCancellation(m_syncCancellation);
    auto engine = std::make_shared<SyncEngine>(m_store, std::move(*client), m_deviceName, m_clock, m_random);
    // The open vault's key, and those of the vaults it keeps alive: both can be merged in this run.
    std::map<QUuid, SecureBytes> keys;
    if (m_unlocked) {
        keys.emplace(m_unlocked->vaultID, m_unlocked->vaultKey);
        // A change of the open vault that reached its file without its linked vaults (an older build wrote it,
        // or their write failed) gets them sealed afresh now, so that every slot moves in this run.
        const bool openDirty = m_store->loadSyncState(m_unlocked->vaultID).dirty;
        bool linkedBehind = false;
        for (const LinkedVault &link : m_unlocked->payload.linkedVaults) {
            keys.emplace(link.vaultID, link.vaultKey);
            linkedBehind
                = linkedBehind || (m_store->blobExists(link.vaultID) && !m_store->loadSyncState(link.vaultID).dirty);
        }
        if (openDirty && linkedBehind)
            resealLinkedVaults(LinkedOrder::all);
    }
    if (!m_syncThread)
        m_syncThread = std::make_shared<SyncThread>();
    // The run's file and network work happens on the sync thread; the results come back here.
    m_lastSyncResults = co_await m_syncThread->syncAll(std::move(engine), std::move(keys));
    const auto &results = m_lastSyncResults;
    m_syncCancellation.reset();

    QList<SyncProblem> problems;
    for (const auto &[vaultID, result] : results) {
        if (!result)
            problems.append(result.error());
        else if (*result == SyncEngine::VaultSyncOutcome::conflictNeedsUnlock)
            problems.append(SyncNeedsUnlock {});
    }

    // Shows what a fast-forward or merge brought without a new unlock. Any failure leaves the open vault as it
    // was: its file is still there for the next unlock.
    if (m_unlocked) {
        auto blob = m_store->load(m_unlocked->vaultID);
        if (blob && blob->payload != m_unlocked->blob.payload) {
            if (auto payload = VaultCrypto::decryptPayload(*blob, m_unlocked->vaultKey))
                replaceOpenVaultContents(std::move(*payload), std::move(*blob));
        }
    }

    setLastSyncAt(m_clock.now());
    setNeedsSyncPush(false);
    setSyncMessage(problems.isEmpty() ? std::nullopt : std::optional(wordSyncProblems(problems)));
    setSyncInProgress(false);
    co_return problems.isEmpty();
}

void VaultManager::setSyncMessageWording(SyncMessageWording wording)
{
    m_syncMessageWording = std::move(wording);
}

QString VaultManager::wordSyncProblems(const QList<SyncProblem> &problems) const
{
    // Without installed words the message still marks the run as failed; it names no vault and no count.
    return m_syncMessageWording ? m_syncMessageWording(problems) : QStringLiteral("sync failed");
}
