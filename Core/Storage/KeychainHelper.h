#pragma once

#include "BiometricEnrollmentQuery.h"
#include "Crypto/SecureBytes.h"
#include "Storage/BiometricCheck.h"
#include "Storage/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <expected>
#include <optional>

// Why an enrolment failed. None of these carries user-facing text.
enum class KeychainError {
    storeFailed, // the secret store refused the item (no secret service, locked, or another error)
    accessControlFailed, // no biometric gate can protect the item (no fingerprint service, reader or finger)
    encodingFailed, // the record could not be encoded
};

// Keeps at most one vault key for biometric quick unlock: one item in the secret store under the service
// applicationServiceName() + ".vaultkey" and the account "biometric-vault-key", whose secret is the compact
// JSON record {"vaultID": canonical upper-case UUID, "keyData": padded Base64 of the 32 key bytes}. The item's
// attributes never name a vault.
//
// The secret store cannot demand a fingerprint by itself, so the gate is enforced here: the key is read only
// after the biometric check reported a match. The store and the check must outlive the helper and its tasks.
class KeychainHelper final : public BiometricEnrollmentQuery
{
public:
    struct RetrievedKey
    {
        QUuid vaultID;
        SecureBytes keyData;
    };

    KeychainHelper(SecretStore &store, BiometricCheck &check);

    static QString service();
    static QString account();

    // Replaces the item with one for this vault and key. Fails with accessControlFailed when no biometric gate
    // is available (then nothing is touched), encodingFailed for a key that is not 32 bytes, or storeFailed when
    // the store refuses; in the last case any earlier item is already gone.
    [[nodiscard]] QCoro::Task<std::expected<void, KeychainError>> enroll(QUuid vaultID, SecureBytes vaultKeyData);

    // Deletes the item; an absent item or an unreachable store is no error.
    QCoro::Task<void> unenroll();

    // Whether the item exists, without a scan. A store that is there but locked counts as holding it, since
    // finding out would need the user. hasEnrollment() waits for the store's answer in a local event loop;
    // quick unlock asks through hasEnrollmentAsync(), which leaves the caller's thread free meanwhile.
    [[nodiscard]] bool hasEnrollment() const override;
    [[nodiscard]] QCoro::Task<bool> hasEnrollmentAsync() const override;

    // Asks for a fingerprint scan and, only on a match, reads and decodes the item. Nothing on any failure:
    // no match, cancelled, no reader, no item, a store error or a value that is not the record.
    [[nodiscard]] QCoro::Task<std::optional<RetrievedKey>> retrieveWithBiometrics(QString reason);

    // The record's JSON, and its inverse (nullopt unless both members are there and valid).
    [[nodiscard]] static QByteArray encodeRecord(const QUuid &vaultID, const SecureBytes &keyData);
    [[nodiscard]] static std::optional<RetrievedKey> decodeRecord(QByteArrayView json);

private:
    SecretStore &m_store;
    BiometricCheck &m_check;
};
