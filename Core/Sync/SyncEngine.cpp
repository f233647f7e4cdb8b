#include "Sync/SyncEngine.h"

#include <QCoroTask>

#include <algorithm>
#include <utility>

using ClientError = SyncClient::ClientError;
using VaultRecord = SyncClient::VaultRecord;

namespace {
// Merged pushes allowed after the first one answered conflict.
constexpr int maxMergeRetries = 2;
// Pushes allowed for a plain push of the local blob.
constexpr int plainPushAttempts = 2;
} // namespace

SyncEngine::SyncEngine(std::shared_ptr<VaultStore> store, SyncClient client, QString deviceName, const Clock &clock,
                       const RandomSource &random)
    : m_store(std::move(store))
    , m_client(std::move(client))
    , m_deviceName(std::move(deviceName))
    , m_clock(clock)
    , m_random(random)
{
}

QString SyncEngine::slotOf(const QUuid &vaultID)
{
    return vaultID.toString(QUuid::WithoutBraces).toUpper();
}

bool SyncEngine::fileUnchanged(const QUuid &vaultID, const QByteArray &expected) const
{
    const auto current = m_store->loadRaw(vaultID);
    return current && *current == expected;
}

QCoro::Task<SyncEngine::VaultResult> SyncEngine::syncVault(QUuid vaultID, std::optional<SecureBytes> vaultKey)
{
    const SyncState state = m_store->loadSyncState(vaultID);
    const auto raw = m_store->loadRaw(vaultID);
    if (!raw)
        co_return std::unexpected(Error(StoreError::vaultNotFound));
    const auto local = VaultCrypto::decode(*raw);
    if (!local)
        co_return std::unexpected(Error(StoreError::vaultNotFound));
    const QByteArray file = *raw;
    const QString slot = slotOf(vaultID);

    const auto fetched = co_await m_client.fetch(slot);
    if (!fetched)
        co_return std::unexpected(Error(fetched.error()));
    std::optional<VaultRecord> record = *fetched;

    // Cases A and C push the local blob; a conflict whose re-fetch shows a record turns them into a server change.
    const bool emptySlot = !record;
    if (emptySlot || (record->revision == state.lastSyncedServerRevision && state.dirty)) {
        const qint64 base = emptySlot ? 0 : state.lastSyncedServerRevision;
        auto pushed = co_await pushWithRetry(slot, base, VaultCrypto::encode(*local), plainPushAttempts);
        if (!pushed)
            co_return std::unexpected(pushed.error());
        if (const qint64 *revision = std::get_if<qint64>(&*pushed)) {
            const auto writeLock = m_store->lockForWriting(vaultID);
            // Clearing dirty is only right for the file that reached the server.
            if (!fileUnchanged(vaultID, file))
                co_return std::unexpected(Error(EngineError::localChangeDuringSync));
            if (auto saved = m_store->saveSyncState({*revision, false, state.localPayloadRevision}, vaultID); !saved)
                co_return std::unexpected(Error(saved.error()));
            co_return VaultSyncOutcome::pushed;
        }
        record = std::get<VaultRecord>(std::move(*pushed));
    } else if (record->revision == state.lastSyncedServerRevision) {
        co_return VaultSyncOutcome::upToDate; // case B
    }

    if (!state.dirty)
        co_return co_await fastForward(vaultID, std::move(*record), file, state); // case D
    if (!vaultKey)
        co_return VaultSyncOutcome::conflictNeedsUnlock; // case E without the key
    co_return co_await merge(vaultID, std::move(*record), std::move(*vaultKey)); // case E
}

QCoro::Task<SyncEngine::VaultResult> SyncEngine::fastForward(QUuid vaultID, VaultRecord record, QByteArray readFile,
                                                             SyncState readState)
{
    const auto remote = VaultCrypto::decode(record.blob);
    if (!remote || remote->vaultID != vaultID)
        co_return std::unexpected(Error(EngineError::blobCorrupted));

    const auto writeLock = m_store->lockForWriting(vaultID);
    // A local edit written since the sync read the file must not be replaced by the server's blob.
    if (!fileUnchanged(vaultID, readFile))
        co_return std::unexpected(Error(EngineError::localChangeDuringSync));
    if (auto saved = m_store->save(*remote); !saved)
        co_return std::unexpected(Error(saved.error()));
    if (auto saved = m_store->saveSyncState({record.revision, false, readState.localPayloadRevision}, vaultID); !saved)
        co_return std::unexpected(Error(saved.error()));
    co_return VaultSyncOutcome::fastForwarded;
}

QCoro::Task<SyncEngine::VaultResult> SyncEngine::merge(QUuid vaultID, VaultRecord record, SecureBytes vaultKey)
{
    const QString slot = slotOf(vaultID);
    for (int retries = 0;; ++retries) {
        const auto remote = VaultCrypto::decode(record.blob);
        if (!remote || remote->vaultID != vaultID)
            co_return std::unexpected(Error(EngineError::blobCorrupted));

        const auto raw = m_store->loadRaw(vaultID);
        if (!raw)
            co_return std::unexpected(Error(raw.error()));
        const auto local = VaultCrypto::decode(*raw);
        if (!local)
            co_return std::unexpected(Error(StoreError::decodingFailed));

        const auto localPayload = VaultCrypto::decryptPayload(*local, vaultKey);
        if (!localPayload)
            co_return std::unexpected(Error(localPayload.error()));
        const auto remotePayload = VaultCrypto::decryptPayload(*remote, vaultKey);
        if (!remotePayload)
            co_return std::unexpected(Error(remotePayload.error()));

        const Timestamp now = m_clock.now();
        VaultPayload merged;
        for (const VaultEntry &entry : VaultEntry::merge(localPayload->entries, remotePayload->entries)) {
            if (auto kept = entry.purgingExpiredTombstones(now))
                merged.entries.append(std::move(*kept));
        }
        merged.revision = std::max(localPayload->revision, remotePayload->revision) + 1;
        merged.lastModifiedDevice = m_deviceName;
        merged.lastModifiedAt = now;

        const VaultCrypto::UnlockedVault unlocked {vaultID, vaultKey, std::move(merged), *local};
        const auto sealed = unlocked.seal(m_random);
        if (!sealed)
            co_return std::unexpected(Error(sealed.error()));

        const auto pushed = co_await m_client.push(slot, record.revision, VaultCrypto::encode(*sealed));
        if (pushed) {
            const auto writeLock = m_store->lockForWriting(vaultID);
            // The server holds the merge of the file read above; an edit written since then is not in it.
            if (!fileUnchanged(vaultID, *raw))
                co_return std::unexpected(Error(EngineError::localChangeDuringSync));
            if (auto saved = m_store->save(*sealed); !saved)
                co_return std::unexpected(Error(saved.error()));
            const SyncState current = m_store->loadSyncState(vaultID);
            if (auto saved = m_store->saveSyncState({*pushed, false, current.localPayloadRevision}, vaultID); !saved)
                co_return std::unexpected(Error(saved.error()));
            co_return VaultSyncOutcome::merged;
        }
        if (pushed.error().code != ClientError::Code::conflict)
            co_return std::unexpected(Error(pushed.error()));
        if (retries == maxMergeRetries)
            co_return std::unexpected(Error(EngineError::maxRetriesExceeded));

        const auto refetched = co_await m_client.fetch(slot);
        if (!refetched)
            co_return std::unexpected(Error(refetched.error()));
        if (!*refetched)
            co_return std::unexpected(Error(EngineError::blobCorrupted));
        record = std::move(**refetched);
    }
}

QCoro::Task<std::expected<SyncEngine::PushResult, SyncEngine::Error>>
SyncEngine::pushWithRetry(QString slot, qint64 baseRevision, QByteArray blob, int attempts)
{
    if (attempts <= 0)
        co_return std::unexpected(Error(EngineError::maxRetriesExceeded));
    qint64 base = baseRevision;
    for (int attempt = 1;; ++attempt) {
        const auto pushed = co_await m_client.push(slot, base, blob);
        if (pushed)
            co_return PushResult(*pushed);
        if (pushed.error().code != ClientError::Code::conflict)
            co_return std::unexpected(Error(pushed.error()));
        if (attempt >= attempts)
            co_return std::unexpected(Error(EngineError::maxRetriesExceeded));
        const auto refetched = co_await m_client.fetch(slot);
        if (!refetched)
            co_return std::unexpected(Error(refetched.error()));
        if (!*refetched) {
            base = 0;
            continue;
        }
        co_return PushResult(std::move(**refetched));
    }
}

QCoro::Task<std::map<QUuid, SyncEngine::VaultResult>> SyncEngine::syncAll(std::map<QUuid, SecureBytes> keys)
{
    // Each sync starts at once and runs to its first network wait; they then interleave at those waits.
    std::vector<std::pair<QUuid, QCoro::Task<VaultResult>>> running;
    for (const QUuid &vaultID : m_store->listVaultIDs()) {
        std::optional<SecureBytes> key;
        if (const auto found = keys.find(vaultID); found != keys.end())
            key = found->second;
        running.emplace_back(vaultID, syncVault(vaultID, std::move(key)));
    }
    std::map<QUuid, VaultResult> results;
    for (auto &[vaultID, task] : running)
        results.emplace(vaultID, co_await std::move(task));
    co_return results;
}
