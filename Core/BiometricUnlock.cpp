/*
 * Moves a vault key between the open session and the keychain, and tracks whether one is enrolled.
 * The operations are coroutines that suspend while the keychain works, so this object may be gone
 * when they resume; each takes a QPointer to itself before the wait and tests it before touching a
 * member afterwards. The enrolled state changes only through setBiometricEnrolled. A quick unlock
 * goes from released key to stored blob to decrypted payload, and the session is touched only when
 * all of these succeeded.
 */
#include "BiometricUnlock.h"

#include "OpenVaultSession.h"

#include <QPointer>

using VaultErrors::UnlockError;

// The task object is dropped when the constructor returns, but a QCoro coroutine runs on without
// it. A query that answers at once emits the signal before anyone can connect, so users should
// read the property first.
BiometricUnlock::BiometricUnlock(OpenVaultSession &session, const BiometricEnrollmentQuery &biometrics, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    // The keychain is a service on the session bus: the first window does not wait for its answer.
    [[maybe_unused]] auto asking = readBiometricEnrollment(biometrics);
}

QCoro::Task<> BiometricUnlock::readBiometricEnrollment(const BiometricEnrollmentQuery &biometrics)
{
    const QPointer<BiometricUnlock> self(this);
    const bool enrolled = co_await biometrics.hasEnrollmentAsync();
    if (self && !m_biometricEnrolledSet)
        setBiometricEnrolled(enrolled);
}

QCoro::Task<std::expected<void, KeychainError>> BiometricUnlock::enrollBiometrics()
{
    // This pointer must not be used after the co_await below. Having no open vault counts as
    // success, and is tested before the keychain.
    const VaultCrypto::UnlockedVault *open = m_session.openVault();
    if (!open)
        co_return {};
    if (!m_keychain)
        co_return std::unexpected(KeychainError::accessControlFailed);
    // Copies: the vault may be locked while the keychain works.
    QUuid vaultID = open->vaultID;
    SecureBytes key = open->vaultKey;
    QPointer<BiometricUnlock> self(this);
    const auto enrolled = co_await m_keychain->enroll(vaultID, std::move(key));
    if (!enrolled)
        co_return std::unexpected(enrolled.error());
    // The key is stored even if this object is gone by now, so the result is still success and
    // only the flag is skipped.
    if (self)
        setBiometricEnrolled(true);
    co_return {};
}

QCoro::Task<void> BiometricUnlock::unenrollBiometrics()
{
    QPointer<BiometricUnlock> self(this);
    // Without a keychain there is nothing to delete, yet the state still becomes not enrolled.
    if (m_keychain)
        co_await m_keychain->unenroll();
    if (self)
        setBiometricEnrolled(false);
}

QCoro::Task<std::expected<void, BiometricUnlock::Error>> BiometricUnlock::unlockWithBiometrics(QString reason)
{
    if (!m_keychain)
        co_return std::unexpected(UnlockError::keychainFailed);
    QPointer<BiometricUnlock> self(this);
    auto released = co_await m_keychain->retrieveWithBiometrics(std::move(reason));
    // A released key is of no use once this object is gone, because the session is reached through
    // it.
    if (!self || !released)
        co_return std::unexpected(UnlockError::keychainFailed);

    // The blob's wrapped key and derivation parameters play no part here: the released key opens the payload.
    auto blob = m_session.store()->load(released->vaultID);
    if (!blob)
        co_return std::unexpected(UnlockError::noVaults);
    auto payload = VaultCrypto::decryptPayload(*blob, released->keyData);
    if (!payload)
        co_return std::unexpected(payload.error());
    // The key and blob are moved only here, after decryptPayload has used both.
    m_session.open(VaultCrypto::UnlockedVault {released->vaultID, std::move(released->keyData), std::move(*payload),
                                               std::move(*blob)});
    co_return {};
}

void BiometricUnlock::setBiometricEnrolled(bool value)
{
    // Set before the comparison, so that confirming the current value counts too: an unenrolment
    // while the state is already false still keeps a late "enrolled" answer out.
    m_biometricEnrolledSet = true;
    if (m_biometricEnrolled == value)
        return;
    m_biometricEnrolled = value;
    emit biometricEnrolledChanged();
}
