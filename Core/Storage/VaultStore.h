#pragma once

#include "Models/Timestamp.h"
#include "Models/VaultBlob.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <expected>
#include <map>
#include <memory>

enum class StoreError {
    vaultNotFound,
    readFailed, // the file exists but could not be read
    decodingFailed, // the file's content is not a vault blob
    writeFailed, // a replace failed; the previous file is intact
    folderUnavailable, // the vault folder could not be found or created
};

// Per-vault bookkeeping for sync.
struct SyncState
{
    SyncState() = default;
    SyncState(qint64 serverRevision, bool isDirty, qint64 payloadRevision, bool wrappingChanged = false)
        : lastSyncedServerRevision(serverRevision)
        , dirty(isDirty)
        , localPayloadRevision(payloadRevision)
        , wrappingChangedLocally(wrappingChanged)
    {
    }

    qint64 lastSyncedServerRevision = 0;
    bool dirty = false;
    qint64 localPayloadRevision = 0;
    // This device changed the master password (the blob's wrapping fields) since it last agreed with the
    // server; a merge then keeps this device's wrapping fields unless the server's change is later. Files
    // written before this was recorded read as false.
    bool wrappingChangedLocally = false;
    // Dirty only because the file was written again byte for byte (the other vault of a pair, whose key the open
    // vault lacks): nothing in it is unsent, so a newer server copy may replace it without a merge. Files written
    // before this was recorded read as false.
    bool rewrittenUnchanged = false;

    QByteArray toJson() const;
    static std::optional<SyncState> fromJson(QByteArrayView json);
    friend bool operator==(const SyncState &, const SyncState &) = default;
};

// One earlier vault file kept in the vault's versions folder.
struct VaultVersion
{
    QString fileName; // within the versions folder; names sort oldest first
    Timestamp savedAt; // when it was replaced
    qint64 size = 0;
};

// The folder of vault files: for each vault "<ID>.vault" (the blob's JSON) and "<ID>.syncstate".
// Keeps no cache; every call goes to the disk. Shared by the open-vault session and the sync engine.
class VaultStore
{
public:
    // The largest vault file a read takes in, so that a hostile or broken file cannot exhaust memory.
    static constexpr qint64 maximumVaultFileBytes = 256LL * 1024 * 1024;

    // The application-support folder (created when missing) + "Vellumor/Vaults" (not created).
    [[nodiscard]] static std::expected<QString, StoreError> defaultDirectory();
    // Creates the folder (owner-only, mode 0700) with its parents; fails with folderUnavailable.
    [[nodiscard]] static std::expected<std::shared_ptr<VaultStore>, StoreError> open(const QString &directory);

    const QString &directory() const { return m_directory; }

    [[nodiscard]] std::expected<void, StoreError> save(const VaultBlob &blob);
    // The same with the blob already encoded (VaultCrypto::encode), for a caller that keeps the bytes it wrote.
    [[nodiscard]] std::expected<void, StoreError> saveEncoded(const QUuid &vaultID, QByteArrayView encodedBlob);
    [[nodiscard]] std::expected<VaultBlob, StoreError> load(const QUuid &vaultID) const;
    // The exact bytes of the vault file, for "is it still the file I read?" checks.
    [[nodiscard]] std::expected<QByteArray, StoreError> loadRaw(const QUuid &vaultID) const;
    // Whether the vault file is still `written`, told from its size and its first and last few kilobytes without
    // reading the rest: every seal starts the payload with a fresh random nonce and ends it with a tag over all of
    // it, so a file written by any other seal differs from this one in both places.
    bool fileStillIs(const QUuid &vaultID, QByteArrayView written) const;
    void remove(const QUuid &vaultID);
    QList<QUuid> listVaultIDs() const;
    bool blobExists(const QUuid &vaultID) const;
    SyncState loadSyncState(const QUuid &vaultID) const;
    [[nodiscard]] std::expected<void, StoreError> saveSyncState(const SyncState &state, const QUuid &vaultID);

    // Before a sync replaces a vault file, the file it replaces is kept here: "<ID>.versions" beside the vault
    // file, a 0700 folder of 0600 files, the newest `keptVersions` of them. Call under the vault's write lock.
    static constexpr int keptVersions = 10;
    [[nodiscard]] std::expected<void, StoreError> keepVersion(const QUuid &vaultID, QByteArrayView previousFile,
                                                              Timestamp replacedAt = Timestamp::now());
    // Newest first; empty when none are kept.
    QList<VaultVersion> listVersions(const QUuid &vaultID) const;
    [[nodiscard]] std::expected<VaultBlob, StoreError> loadVersion(const QUuid &vaultID, const QString &fileName) const;
    QString versionsFolderPath(const QUuid &vaultID) const;

    QString vaultFilePath(const QUuid &vaultID) const;
    QString syncStateFilePath(const QUuid &vaultID) const;

    // Serialises the read-modify-write sequences on one vault's files: within this process by a
    // per-vault mutex, between processes by an advisory flock on the folder's lock file.
    class WriteLock
    {
    public:
        WriteLock(WriteLock &&other) noexcept;
        WriteLock &operator=(WriteLock &&) = delete;
        ~WriteLock();

    private:
        friend class VaultStore;
        WriteLock(std::shared_ptr<QMutex> mutex, int fileDescriptor);
        std::shared_ptr<QMutex> m_mutex;
        int m_fileDescriptor = -1;
    };
    [[nodiscard]] WriteLock lockForWriting(const QUuid &vaultID);

    explicit VaultStore(const QString &directory); // use open()

private:
    QString m_directory;
    QMutex m_locksGuard;
    std::map<QUuid, std::shared_ptr<QMutex>> m_vaultLocks;
};

namespace AtomicFile {
// Writes a temporary file in the same folder, fsyncs it, renames it over the target and fsyncs
// the folder. On failure the old file is left byte for byte and the temporary file removed.
[[nodiscard]] bool replace(const QString &path, QByteArrayView contents);
} // namespace AtomicFile
