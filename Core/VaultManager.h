#pragma once

#include "BiometricEnrollmentQuery.h"
#include "BiometricUnlock.h"
#include "Clock.h"
#include "Crypto/RandomSource.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"
#include "OpenVaultSession.h"
#include "Storage/KeychainHelper.h"
#include "Storage/VaultStore.h"
#include "Sync/SyncClient.h"
#include "Sync/SyncEngine.h"
#include "Sync/SyncProblem.h"
#include "SyncCoordinator.h"
#include "SyncStatus.h"
#include "VaultAccess.h"
#include "VaultEntryListModel.h"
#include "VaultError.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <expected>
#include <map>
#include <memory>
#include <optional>

// The one object through which the application works with vaults: a front over the pieces that do the work, which
// it owns and wires together. It lives on the main thread.
//   - session(): the open vault, its entries and every change to it (OpenVaultSession);
//   - access(): setup, unlock, a new master password, linking, all deriving on the thread pool (VaultAccess);
//   - biometrics(): quick unlock through the keychain (BiometricUnlock);
//   - sync() and syncStatus(): sync runs on their own thread and what the screens show of them.
// Programs that never sync (the command line) use the first two directly, without the network stack.
class VaultManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(OpenVaultSession::Phase phase READ phase NOTIFY phaseChanged)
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
    using Phase = OpenVaultSession::Phase;
    using UnlockError = VaultErrors::UnlockError;
    using Error = VaultErrors::Error;

    // The phase starts at needsSetup when the store lists no vault, else at locked. biometrics is asked once, here,
    // without waiting for its answer (see BiometricUnlock); it must outlive its answer. The clock and random source
    // must outlive the manager and the work it starts.
    VaultManager(std::shared_ptr<VaultStore> store, QString deviceName, const BiometricEnrollmentQuery &biometrics,
                 const Clock &clock = Clock::system(), const RandomSource &random = RandomSource::system(),
                 QObject *parent = nullptr);
    ~VaultManager() override;

    OpenVaultSession &session() { return m_session; }
    const OpenVaultSession &session() const { return m_session; }
    VaultAccess &access() { return m_access; }
    BiometricUnlock &biometrics() { return m_biometrics; }
    SyncCoordinator &sync() { return m_sync; }
    SyncStatus &syncStatus() { return m_syncStatus; }

    Phase phase() const { return m_session.phase(); }
    const QList<VaultEntry> &entries() const { return m_session.entries(); }
    VaultEntryListModel *entryModel() const { return m_session.entryModel(); }
    std::optional<QUuid> vaultID() const { return m_session.vaultID(); }
    std::optional<Timestamp> lastSyncAt() const { return m_syncStatus.lastSyncAt(); }
    bool syncInProgress() const { return m_syncStatus.syncInProgress(); }
    std::optional<QString> syncMessage() const { return m_syncStatus.syncMessage(); }
    void setSyncMessageWording(SyncMessageWording wording) { m_sync.setSyncMessageWording(std::move(wording)); }
    const std::map<QUuid, SyncEngine::VaultResult> &lastSyncResults() const { return m_sync.lastSyncResults(); }
    bool biometricEnrolled() const { return m_biometrics.biometricEnrolled(); }
    bool needsSyncPush() const { return m_session.needsSyncPush(); }
    const QString &deviceName() const { return m_session.deviceName(); }
    bool openVaultLinked() const { return m_session.openVaultLinked(); }
    const std::shared_ptr<VaultStore> &store() const { return m_session.store(); }

    Q_INVOKABLE int vaultCount() const { return m_access.vaultCount(); }

    [[nodiscard]] QCoro::Task<std::expected<void, Error>> setup(QString realPassword, QString decoyPassword,
                                                                QList<VaultEntry> decoyEntries)
    {
        return m_access.setup(std::move(realPassword), std::move(decoyPassword), std::move(decoyEntries));
    }
    [[nodiscard]] QCoro::Task<std::expected<void, UnlockError>> unlock(QString password)
    {
        return m_access.unlock(std::move(password));
    }
    // Drops the open vault (its key is wiped) and cancels a sync under way, which holds a copy of the key.
    void lock();

    [[nodiscard]] std::expected<void, Error> addEntry(VaultEntry entry) { return m_session.addEntry(std::move(entry)); }
    [[nodiscard]] std::expected<void, Error> updateEntry(VaultEntry entry)
    {
        return m_session.updateEntry(std::move(entry));
    }
    [[nodiscard]] std::expected<void, Error> deleteEntry(const QUuid &id) { return m_session.deleteEntry(id); }
    [[nodiscard]] std::expected<void, Error> importEntries(const QList<VaultEntry> &newEntries)
    {
        return m_session.importEntries(newEntries);
    }
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> changeMasterPassword(QString newPassword)
    {
        return m_access.changeMasterPassword(std::move(newPassword));
    }
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> linkVault(QString otherPassword)
    {
        return m_access.linkVault(std::move(otherPassword));
    }
    [[nodiscard]] QCoro::Task<bool> syncNow(std::optional<SyncClient> client)
    {
        return m_sync.syncNow(std::move(client));
    }
    [[nodiscard]] std::expected<void, Error> restoreVersion(const QString &fileName)
    {
        return m_session.restoreVersion(fileName);
    }
    [[nodiscard]] std::expected<VaultPayload, Error> keptVersionPayload(const QString &fileName) const
    {
        return m_session.keptVersionPayload(fileName);
    }

    void setKeychain(KeychainHelper *keychain) { m_biometrics.setKeychain(keychain); }
    [[nodiscard]] QCoro::Task<std::expected<void, KeychainError>> enrollBiometrics()
    {
        return m_biometrics.enrollBiometrics();
    }
    QCoro::Task<void> unenrollBiometrics() { return m_biometrics.unenrollBiometrics(); }
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> unlockWithBiometrics(QString reason)
    {
        return m_biometrics.unlockWithBiometrics(std::move(reason));
    }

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

private:
    OpenVaultSession m_session;
    VaultAccess m_access;
    BiometricUnlock m_biometrics;
    SyncStatus m_syncStatus;
    SyncCoordinator m_sync;
};
