#pragma once

#include "Crypto/RandomSource.h"
#include "Interchange/InterchangeError.h"
#include "Models/VaultEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>

// Writing the vault's entries for another password manager.
namespace EntryExporter {

enum class KdbxCipher { aes256, chacha20 };

struct KdbxOptions
{
    KdbxCipher cipher = KdbxCipher::chacha20;
    // Argon2id. Zero iterations: tuned on this machine so that opening takes about targetSeconds.
    quint64 argon2MemoryBytes = quint64(64) << 20;
    quint32 argon2Parallelism = 2;
    quint64 argon2Iterations = 0;
    double targetSeconds = 1.0;
};

// A KeePass database, format 4.0, gzip-compressed, passwords and one-time-code secrets protected
// by the inner ChaCha20 stream. Every entry goes into one top group; favourites carry the tag "Favorite".
[[nodiscard]] std::expected<QByteArray, InterchangeError> kdbx(const QList<VaultEntry> &entries,
                                                               const QString &password, const KdbxOptions &options,
                                                               const RandomSource &random = RandomSource::system());

// The common KeePass CSV layout: Group, Title, Username, Password, URL, Notes, TOTP, Last Modified, Created.
QByteArray keepassCsv(const QList<VaultEntry> &entries);

// Writes contents with mode 0600 through an atomic replace: the old file survives any failure.
[[nodiscard]] std::expected<void, InterchangeError> writeFile(const QString &path, QByteArrayView contents);

} // namespace EntryExporter
