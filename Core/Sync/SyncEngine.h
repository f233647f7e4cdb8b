#pragma once

#include "Clock.h"
#include "Crypto/RandomSource.h"
#include "Crypto/SecureBytes.h"
#include "Crypto/VaultCrypto.h"
#include "Storage/VaultStore.h"
#include "Sync/SyncClient.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <variant>

// Reconciles the vaults of a store with their slots on the sync server: pushes local changes, takes over the
// server's blob, or merges both when both changed. Works on sealed blobs; a key is needed only for a merge.
//
// Runs on the thread that calls it, with coroutines: the vault syncs of one syncAll() interleave only at network
// waits, so at most one of them touches files at a time. The engine keeps no state between calls.
//
// Nothing from the server replaces a vault file before it passed VaultCrypto::isWellFormed and, when the
// vault's key is given, decrypted under that key; the file replaced is kept in the vault's versions folder.
// With the key, a server copy that lacks an entry version the local file holds (a server restored from a
// backup) is merged rather than taken over.
//
// A local edit written while a sync of that vault is in flight is never lost: every write of the engine happens
// under the store's write lock for the vault and only if the vault file is still byte for byte the one the sync
// read. Otherwise the sync writes nothing for that vault, which stays dirty, and the next run merges.
class SyncEngine
{
public:
    enum class VaultSyncOutcome {
        upToDate,
        pushed,
        fastForwarded,
        merged,
        conflictNeedsUnlock,
    };

    enum class EngineError {
        maxRetriesExceeded, // the server kept answering conflict
        blobCorrupted, // a server blob does not decode, belongs to another vault, or a slot emptied under a merge
        // The vault file changed (a local edit) while its sync waited for the server: nothing was written for
        // the vault, which stays dirty so that the next run merges the edit.
        localChangeDuringSync,
    };

    // Failures of the engine itself and of the components it drives, as they raised them.
    using Error = std::variant<EngineError, SyncClient::ClientError, StoreError, CryptoError>;
    using VaultResult = std::expected<VaultSyncOutcome, Error>;

    // clock and random must outlive the engine.
    SyncEngine(std::shared_ptr<VaultStore> store, SyncClient client, QString deviceName,
               const Clock &clock = Clock::system(), const RandomSource &random = RandomSource::system());

    [[nodiscard]] QCoro::Task<VaultResult> syncVault(QUuid vaultID, std::optional<SecureBytes> vaultKey);
    // Every vault of the store, each with its key when keys holds one. Never fails as a whole.
    [[nodiscard]] QCoro::Task<std::map<QUuid, VaultResult>> syncAll(std::map<QUuid, SecureBytes> keys);

    // Result of pushWithRetry: the new revision, or the record that a conflict's re-fetch found in the slot
    // (the server moved on; the local blob must not replace it).
    using PushResult = std::variant<qint64, SyncClient::VaultRecord>;
    [[nodiscard]] QCoro::Task<std::expected<PushResult, Error>> pushWithRetry(QString slot, qint64 baseRevision,
                                                                              QByteArray blob, int attempts);

    static QString slotOf(const QUuid &vaultID);

private:
    QCoro::Task<VaultResult> fastForward(QUuid vaultID, SyncClient::VaultRecord record, QByteArray readFile,
                                         SyncState readState, std::optional<SecureBytes> vaultKey);
    QCoro::Task<VaultResult> merge(QUuid vaultID, SyncClient::VaultRecord record, SecureBytes vaultKey);
    // Under the vault's write lock: keeps the file about to be replaced in the vault's versions folder.
    std::expected<void, StoreError> keepPrevious(const QUuid &vaultID, const QByteArray &previousFile) const;
    // Under the vault's write lock: true when the vault file still holds exactly `expected`.
    bool fileUnchanged(const QUuid &vaultID, const QByteArray &expected) const;

    std::shared_ptr<VaultStore> m_store;
    SyncClient m_client;
    QString m_deviceName;
    const Clock &m_clock;
    const RandomSource &m_random;
};
