#pragma once

#include "Interchange/ImportBatch.h"
#include "Interchange/ImportFormat.h"
#include "Interchange/InterchangeError.h"
#include "Interchange/KdbxReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>

class OpenVaultSession;

// Reading a file of another password manager and adding its entries to the open vault.
namespace EntryImporter {

// Larger files are refused before they are read.
inline constexpr qint64 maxFileSize = qint64(256) << 20;

// The file's bytes, or unreadableFile / fileTooLarge.
[[nodiscard]] std::expected<QByteArray, InterchangeError> readFile(const QString &path);

// The format to read content as: the explicit choice, else the detected one; unknownFormat when neither.
[[nodiscard]] std::expected<ImportFormat, InterchangeError> resolveFormat(QByteArrayView content, ImportFormat choice);

// Parses content in the resolved format. Text formats must be valid UTF-8. Credentials serve KDBX only.
[[nodiscard]] std::expected<ImportBatch, InterchangeError> parse(QByteArrayView content, ImportFormat choice,
                                                                 const KeePassCredentials &credentials);

// What an import would do to a vault holding liveEntries (tombstones excluded).
struct ImportPlan
{
    QList<VaultEntry> toAdd;
    int duplicates = 0; // equal in title, user name, address and password to a live entry, or to an earlier one here
    int skippedTrash = 0;
    int skippedOtherTypes = 0;
};
// Entries without a source time get now; the source identifier is kept, else a fresh one is drawn.
ImportPlan plan(const ImportBatch &batch, const QList<VaultEntry> &liveEntries, Timestamp now);

// Adds the plan's entries to the session's open vault as one change: all of them or, on an error, none.
[[nodiscard]] std::expected<void, InterchangeError> apply(OpenVaultSession &session, const ImportPlan &plan);

} // namespace EntryImporter
