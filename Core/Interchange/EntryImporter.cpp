/*
 * Takes another password manager's export from raw bytes to entries in the open vault, in stages
 * run one after the other. readFile loads the bytes, parse settles the format and calls the
 * matching reader, plan turns the batch into new vault entries minus the duplicates, and apply
 * gives them to the session. Only apply touches the vault, so a plan can be dropped without
 * effect.
 */
#include "Interchange/EntryImporter.h"

#include "Interchange/KeePassXmlReader.h"
#include "Interchange/TextFormatReaders.h"
#include "OpenVaultSession.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

namespace EntryImporter {

namespace {
// Entries count as the same when these four fields match, case included; notes, dates and
// one-time-code secrets play no part. The separator marks the field boundaries, so title "ab" with
// username "c" differs from "a" with "bc", and form C makes a composed é equal to an e followed by
// a combining accent.
QString duplicateKey(const QString &title, const QString &username, const QString &url, const QString &password)
{
    const QChar separator(0x1F);
    return (title + separator + username + separator + url + separator + password)
        .normalized(QString::NormalizationForm_C);
}

std::expected<QString, InterchangeError> decodeUtf8(QByteArrayView content)
{
    // Stateless makes a sequence cut off at the end of the content an error instead of holding it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(content);
    // decode is lazy: the conversion to QString above does the work, so the error flag can only be
    // read after it.
    if (decoder.hasError())
        return std::unexpected(InterchangeError::invalidUtf8);
    return text;
}
} // namespace

std::expected<QByteArray, InterchangeError> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(InterchangeError::unreadableFile);
    if (file.size() > maxFileSize)
        return std::unexpected(InterchangeError::fileTooLarge);
    // The size can change between the check and the read; read one byte more than allowed to tell.
    QByteArray content = file.read(maxFileSize + 1);
    if (content.size() > maxFileSize)
        return std::unexpected(InterchangeError::fileTooLarge);
    // read has no error return of its own: an empty result can mean an empty file or a failure,
    // and error() tells them apart.
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(InterchangeError::unreadableFile);
    return content;
}

std::expected<ImportFormat, InterchangeError> resolveFormat(QByteArrayView content, ImportFormat choice)
{
    if (choice != ImportFormat::automatic)
        return choice;
    const ImportFormat detected = ImportFormats::detect(content);
    if (detected == ImportFormat::automatic)
        return std::unexpected(InterchangeError::unknownFormat);
    return detected;
}

std::expected<ImportBatch, InterchangeError> parse(QByteArrayView content, ImportFormat choice,
                                                   const KeePassCredentials &credentials)
{
    if (content.size() > maxFileSize)
        return std::unexpected(InterchangeError::fileTooLarge);
    auto format = resolveFormat(content, choice);
    if (!format)
        return std::unexpected(format.error());
    // KDBX is binary, so it must branch off before the UTF-8 checks. Its content is tested here
    // because an explicit choice passes resolveFormat without a look at the bytes.
    if (*format == ImportFormat::kdbx) {
        if (!KdbxReader::looksLikeKdbx(content))
            return std::unexpected(InterchangeError::unknownFormat);
        return KdbxReader::read(content, credentials);
    }
    if (*format == ImportFormat::keepassXml) {
        // The XML reader replaces some bad bytes silently; the whole file must be UTF-8.
        if (auto text = decodeUtf8(content); !text)
            return std::unexpected(text.error());
        return KeePassXmlReader::read(content, nullptr);
    }
    auto text = decodeUtf8(content);
    if (!text)
        return std::unexpected(text.error());
    switch (*format) {
    case ImportFormat::keepassCsv:
        return TextFormatReaders::keepassCsv(*text);
    case ImportFormat::bitwardenJson:
        return TextFormatReaders::bitwardenJson(*text);
    case ImportFormat::bitwardenCsv:
        return TextFormatReaders::bitwardenCsv(*text);
    case ImportFormat::browserCsv:
        return TextFormatReaders::browserCsv(*text);
    default:
        return std::unexpected(InterchangeError::unknownFormat);
    }
}

ImportPlan plan(const ImportBatch &batch, const QList<VaultEntry> &liveEntries, Timestamp now)
{
    ImportPlan result;
    result.skippedTrash = batch.skippedTrash;
    result.skippedOtherTypes = batch.skippedOtherTypes;
    QSet<QString> seen;
    for (const VaultEntry &entry : liveEntries)
        seen.insert(duplicateKey(entry.title, entry.username, entry.url, entry.password));
    for (const ImportedEntry &imported : batch.entries) {
        const QString key = duplicateKey(imported.title, imported.username, imported.url, imported.password);
        if (seen.contains(key)) {
            ++result.duplicates;
            continue;
        }
        // Adding the key here also catches repeats within the batch: of three equal new entries
        // the first is added and duplicates rises by 2.
        seen.insert(key);
        VaultEntry entry;
        entry.id = imported.sourceID.value_or(QUuid::createUuid());
        entry.title = imported.title;
        entry.username = imported.username;
        entry.password = imported.password;
        entry.url = imported.url;
        entry.notes = imported.notes;
        entry.totpSecret = imported.totpSecret;
        entry.isFavorite = imported.isFavorite;
        entry.createdAt = imported.createdAt.value_or(now).wholeSeconds();
        // Relies on createdAt being set just above: with neither date in the import, both fall
        // back to now.
        entry.updatedAt = imported.updatedAt.value_or(entry.createdAt).wholeSeconds();
        result.toAdd.append(std::move(entry));
    }
    return result;
}

std::expected<void, InterchangeError> apply(OpenVaultSession &session, const ImportPlan &plan)
{
    // Checked before the empty plan, so a session that is not unlocked gives noOpenVault even when
    // there is nothing to add.
    if (session.phase() != OpenVaultSession::Phase::unlocked)
        return std::unexpected(InterchangeError::noOpenVault);
    if (plan.toAdd.isEmpty())
        return {};
    if (auto added = session.importEntries(plan.toAdd); !added)
        return std::unexpected(InterchangeError::vaultWriteFailed);
    return {};
}

} // namespace EntryImporter
