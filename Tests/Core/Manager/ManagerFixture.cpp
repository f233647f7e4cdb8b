/*
 * Builds vault folders on disk for tests and reads them back. A quick vault is put together from
 * its parts, sealed and saved, and a linked pair is two of these with the key of one stored in the
 * other. The writing helpers end the run when a step fails, while the reading ones report failure
 * to the caller.
 */
#include "ManagerFixture.h"

#include "Crypto/AesGcm.h"
#include "Crypto/KeyDerivation.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace ManagerFixture {

Folder::Folder()
{
    auto opened = VaultStore::open(directory.path());
    if (!directory.isValid() || !opened)
        qFatal("cannot create a temporary vault folder");
    store = std::move(*opened);
}

void Folder::copyFrom(const QString &source) const
{
    const QDir from(source);
    // Hidden files are asked for explicitly, as QDir leaves them out by default. Subfolders are
    // not copied.
    for (const QString &name : from.entryList(QDir::Files | QDir::Hidden)) {
        // QFile::copy does not overwrite, so a name already in the folder ends the run.
        if (!QFile::copy(from.filePath(name), QDir(path()).filePath(name)))
            qFatal("cannot copy a fixture file");
    }
}

QStringList Folder::fileNames() const
{
    return QDir(path()).entryList(QDir::Files, QDir::Name);
}

VaultCrypto::UnlockedVault writeQuickVault(VaultStore &store, const QString &password, const QList<VaultEntry> &entries,
                                           const QString &device)
{
    const RandomSource &random = RandomSource::system();
    SecureBytes vaultKey {std::size_t(AesGcm::keyLength)};
    const auto salt = KeyDerivation::randomSalt();
    if (!random.fill(vaultKey.span()) || !salt)
        qFatal("random source failed");
    const QUuid vaultID = QUuid::createUuid();
    const auto wrapKey = KeyDerivation::keyWrapKey(password, *salt, VaultCrypto::minimumIterations);
    // The key is wrapped while it is still here, since the next statement moves it into the vault.
    // The associated data binds the wrapping to this vaultID.
    auto wrapped = AesGcm::seal(*wrapKey, vaultKey.view(), VaultCrypto::wrapAssociatedData(vaultID), random);
    VaultCrypto::UnlockedVault vault {
        vaultID, std::move(vaultKey),
        VaultPayload {entries, 1, device, Timestamp::fromSeconds(1'700'000'000), std::nullopt, {}},
        VaultBlob {VaultBlob::currentFormatVersion, vaultID, *salt, VaultCrypto::minimumIterations, *wrapped, {}}};
    auto sealed = vault.seal();
    if (!sealed || !store.save(*sealed) || !store.saveSyncState(SyncState {}, vaultID))
        qFatal("cannot write a quick vault");
    // Keeps the sealed blob, so the returned vault matches its file.
    vault.blob = *sealed;
    return vault;
}

LinkedPair writeLinkedPair(VaultStore &store, const QString &carrierPassword, const QString &linkedPassword,
                           const QList<VaultEntry> &carrierEntries, const QList<VaultEntry> &linkedEntries)
{
    auto linked = writeQuickVault(store, linkedPassword, linkedEntries);
    auto carrier = writeQuickVault(store, carrierPassword, carrierEntries);
    // The payload has changed, so the carrier is sealed and saved a second time.
    carrier.payload.linkedVaults.append({linked.vaultID, linked.vaultKey});
    auto sealed = carrier.seal();
    if (!sealed || !store.save(*sealed))
        qFatal("cannot write a linked vault");
    carrier.blob = *sealed;
    return {std::move(carrier), std::move(linked)};
}

std::expected<VaultCrypto::UnlockedVault, CryptoError> openFile(const VaultStore &store, const QUuid &vaultID,
                                                                const QString &password)
{
    const auto blob = store.load(vaultID);
    if (!blob)
        return std::unexpected(CryptoError {CryptoError::Code::invalidFormat});
    return VaultCrypto::unlock(*blob, password);
}

// An unreadable file gives the same empty result as an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace ManagerFixture
