#pragma once

#include "BiometricEnrollmentQuery.h"
#include "Storage/KeychainHelper.h"
#include "VaultError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <expected>

class OpenVaultSession;

// Quick unlock: the open vault's key kept in the keychain behind a biometric check, and the vault opened with it
// again without a password. Works on the session it is given, which must outlive it. The keychain must outlive it
// too; without one, enrolling fails with accessControlFailed and quick unlock with keychainFailed.
class BiometricUnlock : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool biometricEnrolled READ biometricEnrolled NOTIFY biometricEnrolledChanged)

public:
    using Error = VaultErrors::Error;

    // biometrics is asked once, here, without waiting for its answer: a keychain behind a service answers later
    // (biometricEnrolledChanged), and an enrolment or unenrolment made before then is the newer truth and stays.
    // biometrics must outlive its answer.
    BiometricUnlock(OpenVaultSession &session, const BiometricEnrollmentQuery &biometrics, QObject *parent = nullptr);

    bool biometricEnrolled() const { return m_biometricEnrolled; }
    void setKeychain(KeychainHelper *keychain) { m_keychain = keychain; }

    // Stores the open vault's identifier and key in the keychain; does nothing without an open vault.
    [[nodiscard]] QCoro::Task<std::expected<void, KeychainError>> enrollBiometrics();
    // Deletes the stored key; never fails.
    QCoro::Task<void> unenrollBiometrics();
    // Opens the enrolled vault with the released key, without any password. Fails with keychainFailed (no
    // match, cancelled, nothing stored), noVaults (the vault's file is gone or unreadable) or the cipher's error.
    [[nodiscard]] QCoro::Task<std::expected<void, Error>> unlockWithBiometrics(QString reason);

signals:
    void biometricEnrolledChanged();

private:
    QCoro::Task<> readBiometricEnrollment(const BiometricEnrollmentQuery &biometrics);
    void setBiometricEnrolled(bool value);

    OpenVaultSession &m_session;
    KeychainHelper *m_keychain = nullptr;
    bool m_biometricEnrolled = false;
    // Set once anything has set biometricEnrolled, so that a late answer of the keychain does not undo it.
    bool m_biometricEnrolledSet = false;
};
