#pragma once

#include "BiometricEnrollmentQuery.h"
#include "Clock.h"
#include "Crypto/RandomSource.h"
#include "Crypto/VaultCrypto.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"
#include "Storage/KeychainHelper.h"
#include "Storage/VaultStore.h"
#include "Sync/SyncClient.h"
#include "Sync/SyncEngine.h"
#include "Sync/SyncProblem.h"
#include "VaultEntryListModel.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class SyncThread;
class SyncCancellation;

// The one object through which the application works with vaults. It lives on the main thread
// and owns at most one open vault (with its key in wiped memory until lock()). Nothing in it marks
// a vault as real or decoy: a password opens whichever vault it fits.
//
// Key derivation never runs on the main thread: the operations that derive are coroutines that
// await work on the global thread pool (which an unlock grows when it lacks a thread per vault).
// The clock and random source given must outlive that work.
//
// Every write of a vault's files takes the store's write lock for that vault, so the sync engine
// and other processes on the same folder cannot interleave with it; the main thread waits for
// that lock only as long as another writer's short write sequence takes.
class VaultManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QList<VaultEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(VaultEntryListModel *entryModel READ entryModel CONSTANT)
    Q_PROPERTY(std::optional<QUuid> vaultID READ vaultID NOTIFY vaultIDChanged)
    Q_PROPERTY(std::optional<Timestamp> lastSyncAt READ lastSyncAt NOTIFY lastSyncAtChanged)
    Q_PROPERTY(bool syncInProgress READ syncInProgress NOTIFY syncInProgressChanged)
    Q_PROPERTY(std::optional<QString> syncMessage READ syncMessage NOTIFY syncMessageChanged)
    Q_PROPERTY(bool biometricEnrolled READ biometricEnrolled NOTIFY biometricEnrolledChanged)
    Q_PROPERTY(bool needsSyncPush READ needsSyncPush NOTIFY needsSyncPushChanged)
    Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
    Q_PROPERTY(bool openVaultLinked READ openVaultLinked NOTIFY openVaultLinkedChanged)

public:
    enum class Phase {
        needsSetup, // no vault exists
        locked, // vaults exist, none is open
        unlocked, // one vault is open
    };
    Q_ENUM(Phase)

    enum class UnlockError {
        wrongPassword,
        noVaults,
        setupPasswordsIdentical,
        passwordTooShort,
        keychainFailed,
        // The vault was locked, or another vault opened, while a master-password change derived
        // its key; the change was dropped and the old password still opens the vault.
        vaultChanged,
        // The new master password already opens another vault on this device. Says nothing of
        // which vault is open or which one the password fits.
        passwordUnavailable,
        // The vault the password opens already carries the open vault's key: two vaults never carry each
        // other's, so that whichever is opened under pressure gives nothing of the other away.
        linkRefused,
        // The password given to link opens the open vault itself.
        linkToOpenVault,
    };
    Q_ENUM(UnlockError)

    // What an operation can fail with: the manager's own failures, the vault cipher's (key
    // derivation failures arrive as CryptoError::derivationFailed) and the store's.
    using Error = std::variant<UnlockError, CryptoError, StoreError>;

    // The phase starts at needsSetup when the store lists no vault, else at locked.
    // biometrics is asked once, here, without waiting for its answer: a keychain behind a service answers later
    // (biometricEnrolledChanged), and an enrolment or unenrolment made before then is the newer truth and stays.
    // biometrics must outlive its answer.
    VaultManager(std::shared_ptr<VaultStore> store, QString deviceName, const BiometricEnrollmentQuery &biometrics,
                 const Clock &clock = Clock::system(), const RandomSource &random = RandomSource::system(),
                 QObject *parent = nullptr);
    ~VaultManager() override;

    Phase phase() const { return m_phase; }
    // The open vault's entries without tombstones, in display order.
    const QList<VaultEntry> &entries() const { return m_entries; }
    // The same entries as a list model, kept in step with entries.
    VaultEntryListModel *entryModel() const { return m_entryModel; }
    std::optional<QUuid> vaultID() const { return m_vaultID; }
    std::optional<Timestamp> lastSyncAt() const { return m_lastSyncAt; }
    bool syncInProgress() const { return m_syncInProgress; }
    // The last run's problems in the words installed with setSyncMessageWording; nullopt when it had none.
    std::optional<QString> syncMessage() const { return m_syncMessage; }
    void setSyncMessageWording(SyncMessageWording wording);
    // What the last finished sync run did with each vault of the folder.
    const std::map<QUuid, SyncEngine::VaultResult> &lastSyncResults() const { return m_lastSyncResults; }
    bool biometricEnrolled() const { return m_biometricEnrolled; }
    bool needsSyncPush() const { return m_needsSyncPush; }
    const QString &deviceName() const { return m_deviceName; }
    // Whether the open vault carries a link (see linkVault). A linked vault carries a placeholder link of its own
    // (a random identifier and key that open nothing), so that this reads the same in both vaults of a linked
    // pair and nothing on screen that follows it tells them apart. False while locked.
    bool openVaultLinked() const { return m_openVaultLinked; }
    const std::shared_ptr<VaultStore> &store() const { return m_store; }

    // The number of vaults in the store, counted afresh on every call.
    Q_INVOKABLE int vaultCount() const;

    // Creates the real vault (empty) and then the decoy vault (with decoyEntries), each derivation
    // on the thread pool, and writes both, marked for the first push. Nothing is written unless
    // both were created. Ends in the locked phase with no vault open. The real vault carries the
    // decoy's key (see linkVault); the decoy carries nothing of the real one.
    // Fails with passwordTooShort (either password under 4 characters), setupPasswordsIdentical
    // (canonically equivalent passwords), or the cipher's or the store's error.
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> setup(QString realPassword, QString decoyPassword,
                                                                QList<VaultEntry> decoyEntries);

    // Tries the password on every vault at once, one derivation per vault on the thread pool, and
    // waits for all of them whatever they give, so that the time taken does not depend on which
    // vault the password opens, or whether it opens one. Fails with noVaults or wrongPassword.
    [[nodiscard]] QCoro::Task<std::expected<void, UnlockError>> unlock(QString password);

    // Drops the open vault; its key is wiped from memory.
    void lock();

    // Entry changes write through at once: stamp, re-seal, mark dirty, replace the vault file,
    // rebuild entries. With no vault open, or no entry with the given identifier, they do nothing
    // and report no error.
    [[nodiscard]] std::expected<void, Error> addEntry(VaultEntry entry);
    [[nodiscard]] std::expected<void, Error> updateEntry(VaultEntry entry);
    [[nodiscard]] std::expected<void, Error> deleteEntry(const QUuid &id);

    // Appends entries brought in from another password manager as one change, keeping their
    // creation and modification times; an identifier the vault already holds (tombstones included)
    // is replaced by a fresh one. On an error nothing of them stays, in memory or on disk.
    // VaultManagerImport.cpp.
    [[nodiscard]] std::expected<void, Error> importEntries(const QList<VaultEntry> &newEntries);

    // Re-wraps the open vault's key under a new password (the key, the identifier and the entries
    // stay). Does nothing without an open vault. The new password is tried on every other vault at
    // the same time as the re-wrap derives, so the check adds no derivation time of its own; one
    // password opening two vaults would make an unlock open either of them at random.
    // Fails with passwordTooShort, passwordUnavailable (it opens another vault), vaultChanged
    // (locked or switched while the derivation ran), or the cipher's or the store's error.
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> changeMasterPassword(QString newPassword);

    // Links another vault to the open one: the password is tried on every other vault at once, all attempts
    // awaited as in unlock(), and the vault it opens has its identifier and key stored inside the open vault's
    // payload. From then on every write of the open vault seals the linked vault afresh as well (same contents,
    // new nonce, written the same way and marked for the next push), and every sync run carries its key, so that
    // the two files and the two server slots change together. Linking twice changes nothing. Fails with
    // passwordTooShort, wrongPassword (it opens no vault), linkToOpenVault (it opens the open vault; the open vault's
    // derivation runs beside the others, so the time taken says nothing), linkRefused, vaultChanged, or a write error.
    // Does nothing without an open vault.
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> linkVault(QString otherPassword);

    // One sync run over every vault in the store, with the open vault's key (and those of its linked vaults) for a
    // merge. False without a client, while another run is under way (nothing changes then), or when a vault failed or
    // needs unlocking to merge; the problems are in syncMessage. The open vault shows what the run brought. Errors
    // never escape.
    [[nodiscard]] QCoro::Task<bool> syncNow(std::optional<SyncClient> client);

    // Makes a kept earlier file of the open vault (VaultStore::listVersions) its current file again: its
    // entries under the open vault's current password. The file it replaces is kept in turn, and the vault is
    // marked so that the next sync merges the restored entries with the server's copy rather than replacing
    // either. Fails with vaultNotFound for an unknown version, invalidFormat when the version does not open
    // with the open vault's key, or the store's error. Does nothing without an open vault.
    [[nodiscard]] std::expected<void, Error> restoreVersion(const QString &fileName);
    // What a kept earlier file of the open vault holds, opened with the open vault's key.
    [[nodiscard]] std::expected<VaultPayload, Error> keptVersionPayload(const QString &fileName) const;

signals:
    void phaseChanged();
    void entriesChanged();
    void vaultIDChanged();
    void lastSyncAtChanged();
    void syncInProgressChanged();
    void syncMessageChanged();
    void biometricEnrolledChanged();
    void needsSyncPushChanged();
    void openVaultLinkedChanged();

protected:
    // Makes vault the open vault and shows its entries.
    void adoptUnlocked(VaultCrypto::UnlockedVault vault);
    // Rebuilds entries from the open vault's payload.
    void refreshEntries();
    // The open vault, or nullptr while locked.
    const VaultCrypto::UnlockedVault *openVault() const { return m_unlocked ? &*m_unlocked : nullptr; }
    // Swaps in new contents of the open vault read from its file (same identifier and key), for
    // instance after a sync replaced the file, and rebuilds entries.
    void replaceOpenVaultContents(VaultPayload payload, VaultBlob blob);
    // The common write-through step of the entry changes. keepsPlace names an entry that was edited without a
    // change to its title or deletion, so that the entries shown change in its row alone.
    [[nodiscard]] std::expected<void, Error> persistMutation(std::optional<QUuid> keepsPlace = std::nullopt);

    // Each notifies only when the value changes.
    void setLastSyncAt(std::optional<Timestamp> value);
    void setSyncInProgress(bool value);
    void setSyncMessage(std::optional<QString> value);
    QString wordSyncProblems(const QList<SyncProblem> &problems) const;
    void setBiometricEnrolled(bool value);
    void setNeedsSyncPush(bool value);

private:
    QCoro::Task<> readBiometricEnrollment(const BiometricEnrollmentQuery &biometrics);
    void setPhase(Phase value);
    void setVaultID(std::optional<QUuid> value);
    void setEntries(QList<VaultEntry> value);
    void closeOpenVault();
    void releaseClosedEntries();
    void updateOpenVaultLinked();

    // Under the open vault's write lock: folds in a file that another writer replaced meanwhile,
    // applies stamp, seals, marks the vault dirty and replaces its file. When sealing fails the
    // stamp is undone.
    [[nodiscard]] std::expected<void, Error>
    writeOpenVault(const std::function<void(VaultCrypto::UnlockedVault &)> &stamp, bool wrappingChanged = false);
    // True when it folded in another writer's file.
    bool absorbReplacedVaultFile();
    // Shows the open vault's copy of an entry whose place in the sorted entries stays; false when it has no row.
    bool refreshEntryInPlace(const QUuid &id);
    enum class LinkedOrder { before, after, all };
    // Seals the open vault's linked vaults afresh, each under its own write lock, and marks them dirty; every other
    // vault of the folder (one whose key the open vault does not carry) has its file written again unchanged and is
    // marked dirty, so that all files and server slots move together whichever vault is open. `order` picks the
    // vaults whose identifier sorts before or after the open vault's: written around the open vault, the files
    // change in identifier order, which says nothing of which vault is open. keepPrevious keeps the file replaced
    // in the vault's versions folder. A linked vault that no longer opens with its
    // key is left alone; a failure is not reported, since the change the caller made is already written.
    void resealLinkedVaults(LinkedOrder order, bool keepPrevious = false);
    // Caller holds the vault's write lock. The dirty mark goes first: a crash between the two
    // writes then leaves a needless push, never an unmarked change.
    // wrappingChanged: the blob carries a new master password, which the next merge must keep.
    // The same for a file written again byte for byte.
    [[nodiscard]] std::expected<void, StoreError> markDirtyThenRewrite(const QUuid &vaultID, QByteArrayView file);
    // writtenFile, when given, receives the bytes written (its storage is reused).
    [[nodiscard]] std::expected<void, StoreError> markDirtyThenSave(const VaultBlob &blob, bool wrappingChanged = false,
                                                                    QByteArray *writtenFile = nullptr);

    std::shared_ptr<VaultStore> m_store;
    QString m_deviceName;
    const Clock &m_clock;
    const RandomSource &m_random;

    Phase m_phase = Phase::locked;
    QList<VaultEntry> m_entries;
    VaultEntryListModel *m_entryModel = nullptr;
    std::optional<QUuid> m_vaultID;
    std::optional<Timestamp> m_lastSyncAt;
    bool m_syncInProgress = false;
    std::optional<QString> m_syncMessage;
    SyncMessageWording m_syncMessageWording;
    std::map<QUuid, SyncEngine::VaultResult> m_lastSyncResults;
    bool m_biometricEnrolled = false;
    // Set once anything has set biometricEnrolled, so that a late answer of the keychain does not undo it.
    bool m_biometricEnrolledSet = false;
    bool m_needsSyncPush = false;
    bool m_openVaultLinked = false;
    // Made with the first sync run; its end abandons a run still in flight. Shared, so that the
    // manager's destructor needs nothing of the sync machinery and programs that never sync do not
    // link the network stack.
    std::shared_ptr<SyncThread> m_syncThread;
    // The running sync's requests; locking cancels them, so that the run ends and drops its copy of the key.
    std::shared_ptr<SyncCancellation> m_syncCancellation;

    std::optional<VaultCrypto::UnlockedVault> m_unlocked;
    // The entries of a vault just closed, kept until the copies shown on screen are gone (see lock()).
    QList<VaultEntry> m_closedEntries;
    // The open vault's entries as last serialised, so that a write serialises only the entries that changed.
    EntryTextCache m_entryTexts;
    // The open vault's file as this manager last wrote it, with the blob it encodes: a write finds its own file
    // unchanged by comparing bytes, without decoding it.
    struct WrittenFile
    {
        VaultBlob blob;
        QByteArray bytes;
    };
    std::optional<WrittenFile> m_openVaultFile;
    // Set when a write folded in another writer's file, which may have changed any entry.
    bool m_absorbedOnWrite = false;
    // Changes whenever a vault is opened or closed, so that work started on one open vault can
    // tell that it is no longer the open one when it finishes.
    quint64 m_openGeneration = 0;

    // Biometric quick unlock (VaultManagerBiometrics.cpp). The keychain must outlive the manager; without one,
    // enrolling fails with accessControlFailed and quick unlock with keychainFailed.
public:
    void setKeychain(KeychainHelper *keychain) { m_keychain = keychain; }
    // Stores the open vault's identifier and key in the keychain; does nothing without an open vault.
    [[nodiscard]] QCoro::Task<std::expected<void, KeychainError>> enrollBiometrics();
    // Deletes the stored key; never fails.
    QCoro::Task<void> unenrollBiometrics();
    // Opens the enrolled vault with the released key, without any password. Fails with keychainFailed (no
    // match, cancelled, nothing stored), noVaults (the vault's file is gone or unreadable) or the cipher's error.
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> unlockWithBiometrics(QString reason);

private:
    KeychainHelper *m_keychain = nullptr;
};
