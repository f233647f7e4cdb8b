#pragma once

#include "BiometricEnrollmentQuery.h"
#include "Clock.h"
#include "Crypto/VaultCrypto.h"
#include "Storage/VaultStore.h"
#include "SyncErrorText.h"
#include "VaultManager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <utility>

// Shared pieces of the vault manager's tests.
namespace ManagerFixture {

class FixedClock : public Clock
{
public:
    explicit FixedClock(double seconds = 1'750'000'000)
        : m_now(Timestamp::fromSeconds(seconds))
    {
    }
    Timestamp now() const override { return m_now; }
    void set(double seconds) { m_now = Timestamp::fromSeconds(seconds); }

private:
    Timestamp m_now;
};

class FixedBiometrics : public BiometricEnrollmentQuery
{
public:
    explicit FixedBiometrics(bool enrolled)
        : m_enrolled(enrolled)
    {
    }
    bool hasEnrollment() const override { return m_enrolled; }

private:
    bool m_enrolled;
};

// A manager with the application's sync message wording, so that tests read the messages users see.
template<typename... Arguments> std::unique_ptr<VaultManager> makeManager(Arguments &&...arguments)
{
    auto manager = std::make_unique<VaultManager>(std::forward<Arguments>(arguments)...);
    manager->setSyncMessageWording(SyncErrorText::message);
    return manager;
}

// A vault folder in a temporary directory with its store.
struct Folder
{
    QTemporaryDir directory;
    std::shared_ptr<VaultStore> store;

    Folder();
    QString path() const { return directory.path(); }
    // Copies every file of another folder in (to start from a shared, already created state).
    void copyFrom(const QString &source) const;
    QStringList fileNames() const;
};

// Writes a vault whose key is wrapped under the fewest PBKDF2 iterations an unlock accepts. It opens through the same
// unlock path as a vault made by VaultCrypto::create, without the cost of a full derivation, for
// tests that are about what happens once a vault is open. Its sync state is (0, clean, 0).
VaultCrypto::UnlockedVault writeQuickVault(VaultStore &store, const QString &password,
                                           const QList<VaultEntry> &entries = {},
                                           const QString &device = QStringLiteral("Other Mac"));

// Two quick vaults as setup leaves them: the first carries the second's identifier and key.
struct LinkedPair
{
    VaultCrypto::UnlockedVault carrier;
    VaultCrypto::UnlockedVault linked;
};
LinkedPair writeLinkedPair(VaultStore &store, const QString &carrierPassword, const QString &linkedPassword,
                           const QList<VaultEntry> &carrierEntries, const QList<VaultEntry> &linkedEntries);

// Opens the vault file of vaultID with the password, as another reader of the folder would.
std::expected<VaultCrypto::UnlockedVault, CryptoError> openFile(const VaultStore &store, const QUuid &vaultID,
                                                                const QString &password);

QByteArray fileBytes(const QString &path);

} // namespace ManagerFixture
