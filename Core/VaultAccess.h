#pragma once

#include "Clock.h"
#include "Crypto/RandomSource.h"
#include "Models/VaultEntry.h"
#include "VaultError.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <expected>

class OpenVaultSession;

// The ways into the vaults of a folder that need a password: first-run setup, unlock, a new master password and
// linking another vault. Each derives its keys on the global thread pool, never on the main thread (an unlock grows
// the pool when it lacks a thread per vault), and works on the session it is given, which must outlive it; so must
// the clock and the random source, which that work uses.
class VaultAccess : public QObject
{
    Q_OBJECT

public:
    using Error = VaultErrors::Error;
    using UnlockError = VaultErrors::UnlockError;

    VaultAccess(OpenVaultSession &session, const Clock &clock, const RandomSource &random, QObject *parent = nullptr);

    // The number of vaults in the store, counted afresh on every call.
    int vaultCount() const;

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

private:
    OpenVaultSession &m_session;
    const Clock &m_clock;
    const RandomSource &m_random;
};
