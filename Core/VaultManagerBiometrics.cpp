/*
 * Hands the open vault's key to the keychain, has it removed again, and opens a vault with the key
 * the keychain releases. The manager can be destroyed while a coroutine waits on the keychain.
 * Each one therefore holds a QPointer and touches members after the await only once that is known
 * to be non-null.
 */
#include "VaultManager.h"

#include <QPointer>

QCoro::Task<std::expected<void, KeychainError>> VaultManager::enrollBiometrics()
{
    const VaultCrypto::UnlockedVault *open = openVault();
    if (!open)
        co_return {};
    if (!m_keychain)
        co_return std::unexpected(KeychainError::accessControlFailed);
    // Copies: the vault may be locked while the keychain works.
    QUuid vaultID = open->vaultID;
    SecureBytes key = open->vaultKey;
    QPointer<VaultManager> self(this);
    const auto enrolled = co_await m_keychain->enroll(vaultID, std::move(key));
    if (!enrolled)
        co_return std::unexpected(enrolled.error());
    if (self)
        setBiometricEnrolled(true);
    co_return {};
}

QCoro::Task<void> VaultManager::unenrollBiometrics()
{
    QPointer<VaultManager> self(this);
    // Without a keychain the enrolled flag below is still cleared.
    if (m_keychain)
        co_await m_keychain->unenroll();
    if (self)
        setBiometricEnrolled(false);
}

QCoro::Task<std::expected<void, VaultManager::Error>> VaultManager::unlockWithBiometrics(QString reason)
{
    if (!m_keychain)
        co_return std::unexpected(UnlockError::keychainFailed);
    QPointer<VaultManager> self(this);
    auto released = co_await m_keychain->retrieveWithBiometrics(std::move(reason));
    if (!self || !released)
        co_return std::unexpected(UnlockError::keychainFailed);

    // The blob's wrapped key and derivation parameters play no part here: the released key opens the payload.
    auto blob = m_store->load(released->vaultID);
    if (!blob)
        co_return std::unexpected(UnlockError::noVaults);
    // The open vault is replaced only by adoptUnlocked below, so a failed decryption leaves it as
    // it was.
    auto payload = VaultCrypto::decryptPayload(*blob, released->keyData);
    if (!payload)
        co_return std::unexpected(payload.error());
    // Key and blob are moved only here, since the decryption above still reads both.
    adoptUnlocked(VaultCrypto::UnlockedVault {released->vaultID, std::move(released->keyData), std::move(*payload),
                                              std::move(*blob)});
    co_return {};
}
