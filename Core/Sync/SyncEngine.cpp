#include "Sync/SyncEngine.h"

#include <QCoroTask>
#include <QHash>

#include <algorithm>
#include <utility>

using ClientError = SyncClient::ClientError;
using VaultRecord = SyncClient::VaultRecord;

namespace {
// Merged pushes allowed after the first one answered conflict.
constexpr int maxMergeRetries = 2;
// Pushes allowed for a plain push of the local blob.
constexpr int plainPushAttempts = 2;

// The remote blob as a server copy of this vault that may replace the local file: readable, this vault's,
// and of a form whose unlock can neither fail at once nor run for minutes.
std::optional<VaultBlob> acceptableRemote(const QByteArray &bytes, const QUuid &vaultID)
{
    auto remote = VaultCrypto::decode(bytes);
    if (!remote || remote->vaultID != vaultID || !VaultCrypto::isWellFormed(*remote))
        return std::nullopt;
    return std::move(*remote);
}

bool sameWrapping(const VaultBlob &a, const VaultBlob &b)
{
    return a.kdfSalt == b.kdfSalt && a.kdfIterations == b.kdfIterations && a.wrappedVaultKey == b.wrappedVaultKey;
}

// An absent time counts as the earliest.
bool isLater(const std::optional<Timestamp> &a, const std::optional<Timestamp> &b)
{
    return a && (!b || *a > *b);
}

// Whose master password a merge keeps. Without a change here since the last agreement, the server's differing
// wrapping is the newer one, unless its copy carries an older password change than this one (a server that
// went back to an earlier copy). With a change here, the server's wins only when it was changed later.
bool keepsRemoteWrapping(const VaultBlob &local, const VaultPayload &localPayload, const VaultBlob &remote,
                         const VaultPayload &remotePayload, bool changedLocally)
{
    if (sameWrapping(local, remote))
        return false;
    if (!changedLocally)
        return !isLater(localPayload.passwordChangedAt, remotePayload.passwordChangedAt);
    return isLater(remotePayload.passwordChangedAt, localPayload.passwordChangedAt);
}

// True when taking over the remote copy would drop something the local copy holds: an entry, or a version of
// one, that the remote lacks and a merge would keep, or a later password change.
bool localHoldsMore(const VaultPayload &local, const VaultPayload &remote, Timestamp now)
{
    if (isLater(local.passwordChangedAt, remote.passwordChangedAt))
        return true;
    if (VaultPayload::unitedLinks(remote.linkedVaults, local.linkedVaults).size() > remote.linkedVaults.size())
        return true;
    QHash<QUuid, const VaultEntry *> remoteByID;
    for (const VaultEntry &entry : remote.entries)
        remoteByID.insert(entry.id, &entry);
    for (const VaultEntry &entry : VaultEntry::merge(local.entries, remote.entries)) {
        const auto kept = entry.purgingExpiredTombstones(now);
        if (!kept)
            continue;
        const auto found = remoteByID.constFind(kept->id);
        if (found == remoteByID.constEnd() || !(**found == *kept))
            return true;
    }
    return false;
}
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

std::expected<void, StoreError> SyncEngine::keepPrevious(const QUuid &vaultID, const QByteArray &previousFile) const
{
    return m_store->keepVersion(vaultID, previousFile, m_clock.now());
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
    if (m_client.isCancelled())
        co_return std::unexpected(Error(ClientError::of(ClientError::Code::networkError)));
    std::optional<VaultRecord> record = *fetched;

    // Cases A and C push the local blob; a conflict whose re-fetch shows a record turns them into a server change.
    const bool emptySlot = !record;
    if (emptySlot || (record->revision == state.lastSyncedServerRevision && state.dirty)) {
        const qint64 base = emptySlot ? 0 : state.lastSyncedServerRevision;
        auto pushed = co_await pushWithRetry(slot, base, VaultCrypto::encode(*local), plainPushAttempts);
        if (!pushed)
            co_return std::unexpected(pushed.error());
        if (m_client.isCancelled())
            co_return std::unexpected(Error(ClientError::of(ClientError::Code::networkError)));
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

    // A file only written again as it was holds nothing unsent, so the server's newer copy replaces it.
    if (!state.dirty || state.rewrittenUnchanged)
        co_return co_await fastForward(vaultID, std::move(*record), file, state, std::move(vaultKey)); // case D
    if (!vaultKey)
        co_return VaultSyncOutcome::conflictNeedsUnlock; // case E without the key
    co_return co_await merge(vaultID, std::move(*record), std::move(*vaultKey)); // case E
}

QCoro::Task<SyncEngine::VaultResult> SyncEngine::fastForward(QUuid vaultID, VaultRecord record, QByteArray readFile,
                                                             SyncState readState, std::optional<SecureBytes> vaultKey)
{
    const auto remote = acceptableRemote(record.blob, vaultID);
    if (!remote)
        co_return std::unexpected(Error(EngineError::blobCorrupted));
    if (vaultKey) {
        // With the key the server's copy must also open, and must not be older than this one.
        const auto remotePayload = VaultCrypto::decryptPayload(*remote, *vaultKey);
        if (!remotePayload)
            co_return std::unexpected(Error(EngineError::blobCorrupted));
        const auto local = VaultCrypto::decode(readFile);
        const auto localPayload = local ? VaultCrypto::decryptPayload(*local, *vaultKey)
                                        : std::expected<VaultPayload, CryptoError>(std::unexpected(CryptoError {}));
        if (localPayload && localHoldsMore(*localPayload, *remotePayload, m_clock.now()))
            co_return co_await merge(vaultID, std::move(record), std::move(*vaultKey));
    }

    const auto writeLock = m_store->lockForWriting(vaultID);
    // A local edit written since the sync read the file must not be replaced by the server's blob.
    if (!fileUnchanged(vaultID, readFile))
        co_return std::unexpected(Error(EngineError::localChangeDuringSync));
    if (auto kept = keepPrevious(vaultID, readFile); !kept)
        co_return std::unexpected(Error(kept.error()));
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
        const auto remote = acceptableRemote(record.blob, vaultID);
        if (!remote)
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
        // This key opens the local copy, so a server copy it cannot open is damaged, whoever damaged it.
        const auto remotePayload = VaultCrypto::decryptPayload(*remote, vaultKey);
        if (!remotePayload)
            co_return std::unexpected(Error(EngineError::blobCorrupted));

        const Timestamp now = m_clock.now();
        VaultPayload merged;
        for (const VaultEntry &entry : VaultEntry::merge(localPayload->entries, remotePayload->entries)) {
            if (auto kept = entry.purgingExpiredTombstones(now))
                merged.entries.append(std::move(*kept));
        }
        merged.revision = std::max(localPayload->revision, remotePayload->revision) + 1;
        merged.lastModifiedDevice = m_deviceName;
        merged.lastModifiedAt = now;
        merged.passwordChangedAt = isLater(remotePayload->passwordChangedAt, localPayload->passwordChangedAt)
            ? remotePayload->passwordChangedAt
            : localPayload->passwordChangedAt;
        // A link made on either device stays: a copy written by a build that drops it must not undo it.
        merged.linkedVaults = VaultPayload::unitedLinks(localPayload->linkedVaults, remotePayload->linkedVaults);

        // The vault key is the same on both sides, so either side's wrapping opens the merged copy.
        VaultBlob base = *local;
        if (keepsRemoteWrapping(*local, *localPayload, *remote, *remotePayload,
                                m_store->loadSyncState(vaultID).wrappingChangedLocally)) {
            base.kdfSalt = remote->kdfSalt;
            base.kdfIterations = remote->kdfIterations;
            base.wrappedVaultKey = remote->wrappedVaultKey;
        }
        const VaultCrypto::UnlockedVault unlocked {vaultID, vaultKey, std::move(merged), std::move(base)};
        const auto sealed = unlocked.seal(m_random);
        if (!sealed)
            co_return std::unexpected(Error(sealed.error()));

        const auto pushed = co_await m_client.push(slot, record.revision, VaultCrypto::encode(*sealed));
        if (m_client.isCancelled())
            co_return std::unexpected(Error(ClientError::of(ClientError::Code::networkError)));
        if (pushed) {
            const auto writeLock = m_store->lockForWriting(vaultID);
            // The server holds the merge of the file read above; an edit written since then is not in it.
            if (!fileUnchanged(vaultID, *raw))
                co_return std::unexpected(Error(EngineError::localChangeDuringSync));
            if (auto kept = keepPrevious(vaultID, *raw); !kept)
                co_return std::unexpected(Error(kept.error()));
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
        if (m_client.isCancelled())
            co_return std::unexpected(Error(ClientError::of(ClientError::Code::networkError)));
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
