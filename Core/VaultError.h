#pragma once

#include "Crypto/VaultCrypto.h"
#include "Storage/VaultStore.h"

#include <QObject>

#include <variant>

namespace VaultErrors {
Q_NAMESPACE

// What opening, creating, re-keying and linking vaults fail with, beside the cipher's and the store's errors.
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
Q_ENUM_NS(UnlockError)

// What an operation on vaults can fail with: the vault pieces' own failures, the vault cipher's (key
// derivation failures arrive as CryptoError::derivationFailed) and the store's.
using Error = std::variant<UnlockError, CryptoError, StoreError>;

} // namespace VaultErrors
