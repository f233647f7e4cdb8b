#pragma once

#include "Await.h"
#include "ManagerFixture.h"
#include "RealSyncServer.h"

#include <QMap>
#include <QStringList>

#include <memory>

// Devices that share one vault through one sync server: each has its own vault folder (a copy of
// the first device's, as if the vault had been carried over) and its own manager with the vault
// open. All of them read the time from one clock that the test sets.
struct SyncDevice
{
    ManagerFixture::Folder folder;
    std::unique_ptr<VaultManager> manager;
};

class SyncDevices
{
public:
    static constexpr QStringView password = u"shared vault password";

    SyncDevices(int count, const QList<VaultEntry> &entries = {})
    {
        m_vault = ManagerFixture::writeQuickVault(*m_origin.store, password.toString(), entries);
        for (int index = 0; index < count; ++index) {
            auto device = std::make_unique<SyncDevice>();
            device->folder.copyFrom(m_origin.path());
            device->manager = ManagerFixture::makeManager(
                device->folder.store, QStringLiteral("Device %1").arg(index + 1), m_biometrics, clock);
            m_devices.push_back(std::move(device));
        }
    }

    [[nodiscard]] QCoro::Task<bool> unlockAll()
    {
        for (auto &device : m_devices) {
            if (!co_await device->manager->unlock(password.toString()))
                co_return false;
        }
        co_return true;
    }

    VaultManager &operator[](int index) { return *m_devices[std::size_t(index)]->manager; }
    SyncDevice &device(int index) { return *m_devices[std::size_t(index)]; }
    int count() const { return int(m_devices.size()); }
    const QUuid &vaultID() const { return m_vault.vaultID; }

    // Every entry of a device's vault file, tombstones included, by identifier.
    QMap<QUuid, VaultEntry> fileEntries(int index) const
    {
        QMap<QUuid, VaultEntry> byID;
        const auto opened = ManagerFixture::openFile(*m_devices[std::size_t(index)]->folder.store, m_vault.vaultID,
                                                     password.toString());
        if (opened) {
            for (const VaultEntry &entry : opened->payload.entries)
                byID.insert(entry.id, entry);
        }
        return byID;
    }

    // The same, decrypted with the vault key the devices share instead of a key derived from the password
    // again: for checks after every step, where a derivation each would take most of a test's time.
    QMap<QUuid, VaultEntry> fileEntriesByKey(int index) const
    {
        QMap<QUuid, VaultEntry> byID;
        const auto blob = m_devices[std::size_t(index)]->folder.store->load(m_vault.vaultID);
        if (!blob)
            return byID;
        if (const auto payload = VaultCrypto::decryptPayload(*blob, m_vault.vaultKey)) {
            for (const VaultEntry &entry : payload->entries)
                byID.insert(entry.id, entry);
        }
        return byID;
    }

    ManagerFixture::FixedClock clock;

private:
    ManagerFixture::Folder m_origin;
    ManagerFixture::FixedBiometrics m_biometrics {false};
    VaultCrypto::UnlockedVault m_vault;
    std::vector<std::unique_ptr<SyncDevice>> m_devices;
};

// The visible titles of a manager's entries, sorted.
inline QStringList visibleTitles(const VaultManager &manager)
{
    QStringList titles;
    for (const VaultEntry &entry : manager.entries()) {
        if (!entry.isDeleted())
            titles.append(entry.title);
    }
    titles.sort();
    return titles;
}
