#pragma once

#include "Crypto/SecureBytes.h"
#include "Interchange/ImportBatch.h"
#include "Interchange/InterchangeError.h"

#include <QByteArrayView>
#include <QString>

#include <expected>
#include <optional>

// What opens a KeePass database: a password, a key file, or both.
struct KeePassCredentials
{
    std::optional<QString> password;
    std::optional<QByteArray> keyFile; // the key file's bytes

    void wipe();
};

// KeePass databases, format 3.1 and 4.x: AES-KDF, Argon2d, Argon2id; AES-256 and ChaCha20.
namespace KdbxReader {
// The signature of a KeePass 2 database at the start of the file.
bool looksLikeKdbx(QByteArrayView file);
[[nodiscard]] std::expected<ImportBatch, InterchangeError> read(QByteArrayView file,
                                                                const KeePassCredentials &credentials);
} // namespace KdbxReader
