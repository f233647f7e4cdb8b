#pragma once

#include <QByteArray>
#include <QUuid>

// The encrypted container of one vault: the vault file's content and the server blob of its slot.
struct VaultBlob
{
    static constexpr qint64 currentFormatVersion = 1;

    qint64 formatVersion = currentFormatVersion;
    QUuid vaultID;
    QByteArray kdfSalt;
    qint64 kdfIterations = 0;
    QByteArray wrappedVaultKey; // AES-256-GCM combined form: nonce 12, ciphertext 32, tag 16
    QByteArray payload; // AES-256-GCM combined form of the payload JSON

    friend bool operator==(const VaultBlob &, const VaultBlob &) = default;
};
