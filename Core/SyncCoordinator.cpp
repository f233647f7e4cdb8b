#include "SyncCoordinator.h"

#include "OpenVaultSession.h"
#include "Sync/SyncCancellation.h"
#include "Sync/SyncThread.h"
#include "SyncStatus.h"

SyncCoordinator::SyncCoordinator(OpenVaultSession &session, SyncStatus &status, const Clock &clock,
                                 const RandomSource &random, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_status(status)
    , m_clock(clock)
    , m_random(random)
{
}

SyncCoordinator::~SyncCoordinator() = default;

void SyncCoordinator::cancel()
{
    if (m_syncCancellation)
        m_syncCancellation->cancel();
}

QCoro::Task<bool> SyncCoordinator::syncNow(std::optional<SyncClient> client)
{
    if (!client || m_status.syncInProgress())
        co_return false;
    m_status.setSyncInProgress(true);
    m_status.setSyncMessage(std::nullopt);

    const std::shared_ptr<VaultStore> &store = m_session.store();
    m_syncCancellation = std::make_shared<SyncCancellation>();
    client->setCancellation(m_syncCancellation);
    auto engine = std::make_shared<SyncEngine>(store, std::move(*client), m_session.deviceName(), m_clock, m_random);
    // The open vault's key, and those of the vaults it keeps alive: both can be merged in this run.
    std::map<QUuid, SecureBytes> keys;
    if (const VaultCrypto::UnlockedVault *open = m_session.openVault()) {
        keys.emplace(open->vaultID, open->vaultKey);
        // A change of the open vault that reached its file without its linked vaults (an older build wrote it,
        // or their write failed) gets them sealed afresh now, so that every slot moves in this run.
        const bool openDirty = store->loadSyncState(open->vaultID).dirty;
        bool linkedBehind = false;
        for (const LinkedVault &link : open->payload.linkedVaults) {
            keys.emplace(link.vaultID, link.vaultKey);
            linkedBehind
                = linkedBehind || (store->blobExists(link.vaultID) && !store->loadSyncState(link.vaultID).dirty);
        }
        if (openDirty && linkedBehind)
            m_session.resealLinkedVaults(OpenVaultSession::LinkedOrder::all);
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
    if (const VaultCrypto::UnlockedVault *open = m_session.openVault()) {
        auto blob = store->load(open->vaultID);
        if (blob && blob->payload != open->blob.payload) {
            if (auto payload = VaultCrypto::decryptPayload(*blob, open->vaultKey))
                m_session.replaceContents(std::move(*payload), std::move(*blob));
        }
    }

    m_status.setLastSyncAt(m_clock.now());
    m_session.setNeedsSyncPush(false);
    m_status.setSyncMessage(problems.isEmpty() ? std::nullopt : std::optional(wordSyncProblems(problems)));
    m_status.setSyncInProgress(false);
    co_return problems.isEmpty();
}

void SyncCoordinator::setSyncMessageWording(SyncMessageWording wording)
{
    m_syncMessageWording = std::move(wording);
}

QString SyncCoordinator::wordSyncProblems(const QList<SyncProblem> &problems) const
{
    // Without installed words the message still marks the run as failed; it names no vault and no count.
    return m_syncMessageWording ? m_syncMessageWording(problems) : QStringLiteral("sync failed");
}
