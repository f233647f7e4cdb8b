#pragma once

#include "Clock.h"
#include "Crypto/RandomSource.h"
#include "Crypto/VaultCrypto.h"
#include "Models/VaultEntry.h"
#include "Storage/VaultStore.h"
#include "VaultEntryListModel.h"
#include "VaultError.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// The vault folder as the screens see it: at most one open vault (with its key in wiped memory until close()), its
// entries in display order, and every change made to it. Entry changes write through at once under the store's
// write lock for the vault, folding in first a file that another writer (the sync engine, another process)
// replaced meanwhile; every write of the open vault seals its linked vaults afresh as well. Nothing in it marks a
// vault as real or decoy. Lives on the main thread; the clock and random source must outlive it.
class OpenVaultSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QList<VaultEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(VaultEntryListModel *entryModel READ entryModel CONSTANT)
    Q_PROPERTY(std::optional<QUuid> vaultID READ vaultID NOTIFY vaultIDChanged)
    Q_PROPERTY(bool needsSyncPush READ needsSyncPush NOTIFY needsSyncPushChanged)
    Q_PROPERTY(bool openVaultLinked READ openVaultLinked NOTIFY openVaultLinkedChanged)

public:
    enum class Phase {
        needsSetup, // no vault exists
        locked, // vaults exist, none is open
        unlocked, // one vault is open
    };
    Q_ENUM(Phase)
    using Error = VaultErrors::Error;
    using UnlockedVault = VaultCrypto::UnlockedVault;

    // The phase starts at needsSetup when the store lists no vault, else at locked.
    OpenVaultSession(std::shared_ptr<VaultStore> store, QString deviceName, const Clock &clock,
                     const RandomSource &random, QObject *parent = nullptr);
    ~OpenVaultSession() override;

    Phase phase() const { return m_phase; }
    // The open vault's entries without tombstones, in display order.
    const QList<VaultEntry> &entries() const { return m_entries; }
    // The same entries as a list model, kept in step with entries.
    VaultEntryListModel *entryModel() const { return m_entryModel; }
    std::optional<QUuid> vaultID() const { return m_vaultID; }
    // Set by every local change; the sync run that pushes it clears it.
    bool needsSyncPush() const { return m_needsSyncPush; }
    void setNeedsSyncPush(bool value);
    // Whether the open vault carries a link (see VaultAccess::linkVault). A linked vault carries a placeholder link
    // of its own (a random identifier and key that open nothing), so that this reads the same in both vaults of a
    // linked pair and nothing on screen that follows it tells them apart. False while locked.
    bool openVaultLinked() const { return m_openVaultLinked; }
    // The open vault, or nullptr while locked.
    const UnlockedVault *openVault() const { return m_unlocked ? &*m_unlocked : nullptr; }
    // Changes whenever a vault is opened or closed, so that work started on one open vault can tell that it is no
    // longer the open one when it finishes.
    quint64 generation() const { return m_openGeneration; }
    const std::shared_ptr<VaultStore> &store() const { return m_store; }
    const QString &deviceName() const { return m_deviceName; }

    // Makes vault the open vault and shows its entries.
    void open(UnlockedVault vault);
    // Drops the open vault; its key is wiped from memory. The screens that showed the entries go in reaction to the
    // phase change, and with them the copies of their texts that views and scripts hold; the closed vault's entries
    // are released after that, on the next turn of the event loop, so that theirs are the last copies and are wiped.
    void close();
    // New vaults were written: a vault that happened to be open is closed at once, so that the locked phase never
    // goes with an open vault.
    void closeForNewVaults();

    // Entry changes: stamp, re-seal, mark dirty, replace the vault file, rebuild entries. With no vault open, or no
    // entry with the given identifier, they do nothing and report no error.
    [[nodiscard]] std::expected<void, Error> addEntry(VaultEntry entry);
    [[nodiscard]] std::expected<void, Error> updateEntry(VaultEntry entry);
    [[nodiscard]] std::expected<void, Error> deleteEntry(const QUuid &id);
    // Appends entries brought in from another password manager as one change, keeping their creation and
    // modification times; an identifier the vault already holds (tombstones included) is replaced by a fresh one. On
    // an error nothing of them stays, in memory or on disk.
    [[nodiscard]] std::expected<void, Error> importEntries(const QList<VaultEntry> &newEntries);

    // Makes a kept earlier file of the open vault (VaultStore::listVersions) its current file again: its entries
    // under the open vault's current password. The file it replaces is kept in turn, and the vault is marked so
    // that the next sync merges the restored entries with the server's copy rather than replacing either. Fails with
    // vaultNotFound for an unknown version, invalidFormat when the version does not open with the open vault's key,
    // or the store's error. Does nothing without an open vault.
    [[nodiscard]] std::expected<void, Error> restoreVersion(const QString &fileName);
    // What a kept earlier file of the open vault holds, opened with the open vault's key.
    [[nodiscard]] std::expected<VaultPayload, Error> keptVersionPayload(const QString &fileName) const;

    // Stores another vault's identifier and key inside the open vault's payload and writes it, so that from then on
    // every write of the open vault seals that vault afresh as well. Linking a vault already linked changes nothing.
    // On a write error the link is not kept. Does nothing without an open vault.
    [[nodiscard]] std::expected<void, Error> addLinkedVault(LinkedVault link);
    // Writes the open vault under the key wrapping of rewrapped (its salt, iterations and wrapped key), which
    // VaultCrypto::rewrap made for a new master password; the key, the identifier and the entries stay, including
    // entry changes made since the re-wrap began. Does nothing without an open vault.
    [[nodiscard]] std::expected<void, Error> applyNewWrapping(const VaultBlob &rewrapped);
    // Swaps in new contents of the open vault read from its file (same identifier and key), for instance after a
    // sync replaced the file, and rebuilds entries.
    void replaceContents(VaultPayload payload, VaultBlob blob);

    enum class LinkedOrder { before, after, all };
    // Seals the open vault's linked vaults afresh, each under its own write lock, and marks them dirty; every other
    // vault of the folder (one whose key the open vault does not carry) has its file written again unchanged and is
    // marked dirty, so that all files and server slots move together whichever vault is open. `order` picks the
    // vaults whose identifier sorts before or after the open vault's: written around the open vault, the files
    // change in identifier order, which says nothing of which vault is open. keepPrevious keeps the file replaced
    // in the vault's versions folder. A linked vault that no longer opens with its key is left alone; a failure is
    // not reported, since the change the caller made is already written.
    void resealLinkedVaults(LinkedOrder order, bool keepPrevious = false);

signals:
    void phaseChanged();
    void entriesChanged();
    void vaultIDChanged();
    void needsSyncPushChanged();
    void openVaultLinkedChanged();

private:
    // Under the open vault's write lock: folds in a file that another writer replaced meanwhile, applies stamp,
    // seals, marks the vault dirty and replaces its file; the linked vaults are sealed afresh around it. When sealing
    // fails the stamp is undone. Requires an open vault.
    [[nodiscard]] std::expected<void, Error> writeOpenVault(const std::function<void(UnlockedVault &)> &stamp,
                                                            bool wrappingChanged = false);
    // The stamp of an entry change: the next revision, by this device, now.
    void stampChange(UnlockedVault &vault) const;
    // Rebuilds entries from the open vault's payload.
    void refreshEntries();
    void setPhase(Phase value);
    void setVaultID(std::optional<QUuid> value);
    void setEntries(QList<VaultEntry> value);
    void closeOpenVault();
    void releaseClosedEntries();
    void updateOpenVaultLinked();
    // The common write-through step of the entry changes. keepsPlace names an entry that was edited without a
    // change to its title or deletion, so that the entries shown change in its row alone.
    [[nodiscard]] std::expected<void, Error> persistMutation(std::optional<QUuid> keepsPlace = std::nullopt);
    // True when it folded in another writer's file.
    bool absorbReplacedVaultFile();
    // Shows the open vault's copy of an entry whose place in the sorted entries stays; false when it has no row.
    bool refreshEntryInPlace(const QUuid &id);

    std::shared_ptr<VaultStore> m_store;
    QString m_deviceName;
    const Clock &m_clock;
    const RandomSource &m_random;

    Phase m_phase = Phase::locked;
    QList<VaultEntry> m_entries;
    VaultEntryListModel *m_entryModel = nullptr;
    std::optional<QUuid> m_vaultID;
    bool m_needsSyncPush = false;
    bool m_openVaultLinked = false;

    std::optional<UnlockedVault> m_unlocked;
    // The entries of a vault just closed, kept until the copies shown on screen are gone (see close()).
    QList<VaultEntry> m_closedEntries;
    // The open vault's entries as last serialised, so that a write serialises only the entries that changed.
    EntryTextCache m_entryTexts;
    // The open vault's file as this session last wrote it, with the blob it encodes: a write finds its own file
    // unchanged by comparing bytes, without decoding it.
    struct WrittenFile
    {
        VaultBlob blob;
        QByteArray bytes;
    };
    std::optional<WrittenFile> m_openVaultFile;
    // Set when a write folded in another writer's file, which may have changed any entry.
    bool m_absorbedOnWrite = false;
    quint64 m_openGeneration = 0;
};
