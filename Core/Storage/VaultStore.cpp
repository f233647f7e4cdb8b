/*
 * Stores vaults as files in one folder and hands them back as bytes or decoded blobs. Reads go
 * through a size-limited readFile and then, for blobs, through VaultCrypto::decode; vault, sync
 * state and kept version files are written with AtomicFile::replace. Paths are built from the
 * canonical text of the vault ID, so the folder itself is the index and no list of vaults is held
 * in memory. The saving and loading methods take no lock themselves: a caller that reads, changes
 * and writes back holds the WriteLock from lockForWriting across the whole sequence.
 */
#include "Storage/VaultStore.h"

#include "Crypto/VaultCrypto.h"
#include "Models/JsonValues.h"
#include "Models/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Upper bounds on what a read takes in, so that a hostile or broken file cannot exhaust memory.
constexpr qint64 maximumVaultFileSize = VaultStore::maximumVaultFileBytes;
// What toJson writes stays at a few hundred bytes, so this bound leaves ample room.
constexpr qint64 maximumSyncStateFileSize = 64 * 1024;

const QString vaultSuffix = QStringLiteral(".vault");
const QString syncStateSuffix = QStringLiteral(".syncstate");
const QString versionsSuffix = QStringLiteral(".versions");
// Processes exclude each other only if they open the same lock file, so every program sharing the
// folder must use this exact name.
const QString lockFileName = QStringLiteral(".vellumor-write.lock");

// Nullopt covers a file that cannot be opened, is too large or fails while being read; an empty
// file gives an empty array instead.
std::optional<QByteArray> readFile(const QString &path, qint64 maximumSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumSize)
        return std::nullopt;
    QByteArray contents = file.readAll();
    // The size is checked again because the file may have grown since the first check. readAll
    // reports a failure only through error(), so without that test a partial read would pass as
    // the whole file.
    if (contents.size() > maximumSize || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return contents;
}
} // namespace

// A state {7, true, 8} begins {"lastSyncedServerRevision":7,"dirty":true
// ,"localPayloadRevision":8. JSON allows the space after the value, so fromJson reads it back
// unchanged.
QByteArray SyncState::toJson() const
{
    // "true " is as long as "false": the file's size says nothing of which vault has unsent or re-wrapped changes.
    return QStringLiteral("{\"lastSyncedServerRevision\":%1,\"dirty\":%2,\"localPayloadRevision\":%3,"
                          "\"wrappingChangedLocally\":%4,\"rewrittenUnchanged\":%5}")
        .arg(lastSyncedServerRevision)
        .arg(dirty ? QStringLiteral("true ") : QStringLiteral("false"))
        .arg(localPayloadRevision)
        .arg(wrappingChangedLocally ? QStringLiteral("true ") : QStringLiteral("false"))
        .arg(rewrittenUnchanged ? QStringLiteral("true ") : QStringLiteral("false"))
        .toUtf8();
}

// All or nothing: one missing required field or one field of the wrong type rejects the whole
// state, so no half-read mixture of revisions and flags reaches the caller.
std::optional<SyncState> SyncState::fromJson(QByteArrayView json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto serverRevision = JsonValues::integer(object.value(QLatin1StringView("lastSyncedServerRevision")));
    const auto localRevision = JsonValues::integer(object.value(QLatin1StringView("localPayloadRevision")));
    const QJsonValue dirty = object.value(QLatin1StringView("dirty"));
    if (!serverRevision || !localRevision || !dirty.isBool())
        return std::nullopt;
    // Absent in files written before the field existed; anything else than a boolean makes the state unreadable.
    const QJsonValue wrappingChanged = object.value(QLatin1StringView("wrappingChangedLocally"));
    if (!wrappingChanged.isUndefined() && !wrappingChanged.isBool())
        return std::nullopt;
    const QJsonValue rewritten = object.value(QLatin1StringView("rewrittenUnchanged"));
    if (!rewritten.isUndefined() && !rewritten.isBool())
        return std::nullopt;
    // The constructor takes four values; rewrittenUnchanged has to be set separately or it would
    // stay false.
    SyncState state {*serverRevision, dirty.toBool(), *localRevision, wrappingChanged.toBool(false)};
    state.rewrittenUnchanged = rewritten.toBool(false);
    return state;
}

VaultStore::VaultStore(const QString &directory)
    : m_directory(QDir::cleanPath(directory))
{
}

// Only the data folder is created here. The returned path may not exist yet; open() creates it
// with private permissions.
std::expected<QString, StoreError> VaultStore::defaultDirectory()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return std::unexpected(StoreError::folderUnavailable);
    return QDir(dataHome).filePath(QStringLiteral("Vellumor/Vaults"));
}

namespace {
// Makes the folder (and its missing parents) readable by its owner only, whatever the umask: it
// lists which vaults exist and when they changed. A folder made by an older build with the umask's
// mode is tightened the same way.
bool makePrivateFolder(const QString &directory)
{
    const QFileInfo info(directory);
    if (info.isDir()) {
        const QByteArray path = QFile::encodeName(info.absoluteFilePath());
        struct stat status = {};
        // Only bits for group and others trigger the change, and the mask adds none for the owner:
        // 0755 becomes 0700, 0550 becomes 0500, and 0500 is left alone.
        if (::stat(path.constData(), &status) == 0 && (status.st_mode & 077) != 0)
            ::chmod(path.constData(), status.st_mode & 0700);
        return true;
    }
    // ::mkdir creates a single level, so the parents have to exist before it runs.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    // Another process may have created the folder since the isDir check. That counts as success,
    // provided that what exists is a folder and not a file of that name.
    if (::mkdir(path.constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(directory).isDir();
    // The umask may have taken bits away from the owner; it never adds any for others.
    return ::chmod(path.constData(), 0700) == 0;
}
} // namespace

std::expected<std::shared_ptr<VaultStore>, StoreError> VaultStore::open(const QString &directory)
{
    // An empty name is refused because the paths are built as directory + "/" + ID, which would
    // then point at the root of the file system.
    if (directory.isEmpty() || !makePrivateFolder(directory))
        return std::unexpected(StoreError::folderUnavailable);
    return std::make_shared<VaultStore>(directory);
}

QString VaultStore::vaultFilePath(const QUuid &vaultID) const
{
    return m_directory + u'/' + UuidText::canonical(vaultID) + vaultSuffix;
}

QString VaultStore::syncStateFilePath(const QUuid &vaultID) const
{
    return m_directory + u'/' + UuidText::canonical(vaultID) + syncStateSuffix;
}

std::expected<void, StoreError> VaultStore::save(const VaultBlob &blob)
{
    return saveEncoded(blob.vaultID, VaultCrypto::encode(blob));
}

// The bytes are neither decoded nor compared with vaultID, so the caller must pass the blob that
// belongs to this ID.
std::expected<void, StoreError> VaultStore::saveEncoded(const QUuid &vaultID, QByteArrayView encodedBlob)
{
    if (!AtomicFile::replace(vaultFilePath(vaultID), encodedBlob))
        return std::unexpected(StoreError::writeFailed);
    return {};
}

std::expected<QByteArray, StoreError> VaultStore::loadRaw(const QUuid &vaultID) const
{
    const QString path = vaultFilePath(vaultID);
    // Tested first so that a missing vault is told apart from an unreadable one. A file that
    // vanishes between this test and the read is reported as readFailed.
    if (!QFileInfo(path).isFile())
        return std::unexpected(StoreError::vaultNotFound);
    auto contents = readFile(path, maximumVaultFileSize);
    if (!contents)
        return std::unexpected(StoreError::readFailed);
    return std::move(*contents);
}

std::expected<VaultBlob, StoreError> VaultStore::load(const QUuid &vaultID) const
{
    const auto contents = loadRaw(vaultID);
    if (!contents)
        return std::unexpected(contents.error());
    auto blob = VaultCrypto::decode(*contents);
    if (!blob)
        return std::unexpected(StoreError::decodingFailed);
    return std::move(*blob);
}

// False also covers a missing file and any read error, so it means "not known to be the same"
// rather than "changed".
bool VaultStore::fileStillIs(const QUuid &vaultID, QByteArrayView written) const
{
    constexpr qsizetype endLength = 4096;
    const int descriptor = ::open(QFile::encodeName(vaultFilePath(vaultID)).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status
    {
    };
    // Size and bytes are read through one descriptor, so they describe the same file even if a
    // rename puts a new one at the path meanwhile.
    bool same = ::fstat(descriptor, &status) == 0 && status.st_size == written.size();
    const auto endMatches = [&](qsizetype offset) {
        char buffer[endLength];
        const qsizetype length = std::min(endLength, written.size() - offset);
        return ::pread(descriptor, buffer, std::size_t(length), off_t(offset)) == ssize_t(length)
            && std::memcmp(buffer, written.data() + offset, std::size_t(length)) == 0;
    };
    // For 10000 bytes this compares 0 to 4095 and 5904 to 9999. Up to 4096 bytes, both calls start
    // at 0 and cover the whole file.
    same = same && endMatches(0) && endMatches(std::max<qsizetype>(0, written.size() - endLength));
    ::close(descriptor);
    return same;
}

// The versions folder is left in place. Files that are already gone are no error.
void VaultStore::remove(const QUuid &vaultID)
{
    QFile::remove(vaultFilePath(vaultID));
    QFile::remove(syncStateFilePath(vaultID));
}

QList<QUuid> VaultStore::listVaultIDs() const
{
    const QDir folder(m_directory);
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    QList<std::pair<QString, QUuid>> found;
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        if (!name.endsWith(vaultSuffix, Qt::CaseSensitive))
            continue;
        // Names whose stem is not a UUID are skipped, so a stray file does not spoil the list.
        const auto id = UuidText::parse(QStringView(name).chopped(vaultSuffix.size()));
        if (id)
            found.append({UuidText::canonical(*id), *id});
    }
    // The folder is read unsorted; ordering by canonical text makes the result independent of the
    // file system.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QUuid> ids;
    ids.reserve(found.size());
    for (const auto &[text, id] : found)
        ids.append(id);
    return ids;
}

bool VaultStore::blobExists(const QUuid &vaultID) const
{
    return QFileInfo(vaultFilePath(vaultID)).isFile();
}

// A missing, oversized or malformed file gives the default state: both revisions 0 and all flags
// false. The caller cannot tell this from a vault that was never synced.
SyncState VaultStore::loadSyncState(const QUuid &vaultID) const
{
    const auto contents = readFile(syncStateFilePath(vaultID), maximumSyncStateFileSize);
    if (!contents)
        return {};
    return SyncState::fromJson(*contents).value_or(SyncState {});
}

// This file and the vault file are replaced in separate steps, so the write lock must span both if
// other writers are to see them agree.
std::expected<void, StoreError> VaultStore::saveSyncState(const SyncState &state, const QUuid &vaultID)
{
    if (!AtomicFile::replace(syncStateFilePath(vaultID), state.toJson()))
        return std::unexpected(StoreError::writeFailed);
    return {};
}

QString VaultStore::versionsFolderPath(const QUuid &vaultID) const
{
    return m_directory + u'/' + UuidText::canonical(vaultID) + versionsSuffix;
}

// The new version is written before old ones are pruned, so a failed write costs no earlier
// version.
std::expected<void, StoreError> VaultStore::keepVersion(const QUuid &vaultID, QByteArrayView previousFile,
                                                        Timestamp replacedAt)
{
    const QString folder = versionsFolderPath(vaultID);
    const QByteArray encodedFolder = QFile::encodeName(folder);
    if (::mkdir(encodedFolder.constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(StoreError::writeFailed);
    // Kept vaults are as secret as the vault itself, whatever the umask or an earlier mode said.
    if (::chmod(encodedFolder.constData(), 0700) != 0)
        return std::unexpected(StoreError::writeFailed);

    // Milliseconds since 1970, zero-padded, so that names sort by age; a name already taken moves on by one.
    qint64 stamp = qint64(replacedAt.secondsSinceEpoch * 1000.0);
    QString name;
    do {
        name = QStringLiteral("%1%2").arg(stamp++, 15, 10, QLatin1Char('0')).arg(vaultSuffix);
    } while (QFileInfo::exists(folder + u'/' + name));
    if (!AtomicFile::replace(folder + u'/' + name, previousFile))
        return std::unexpected(StoreError::writeFailed);

    const QList<VaultVersion> kept = listVersions(vaultID);
    // The list is newest first, so with 11 files index 10, the oldest, goes. Age comes from the
    // name, not the file's own time. A file that cannot be deleted is tried again at the next
    // call.
    for (qsizetype index = keptVersions; index < kept.size(); ++index)
        QFile::remove(folder + u'/' + kept[index].fileName);
    return {};
}

QList<VaultVersion> VaultStore::listVersions(const QUuid &vaultID) const
{
    QList<VaultVersion> versions;
    const QDir folder(versionsFolderPath(vaultID));
    // Since the names have a fixed width, reversed name order is newest first; keepVersion's
    // pruning relies on this. A missing folder yields an empty list.
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files, QDir::Name | QDir::Reversed)) {
        const QString name = file.fileName();
        if (name.size() != 15 + vaultSuffix.size() || !name.endsWith(vaultSuffix))
            continue;
        bool isNumber = false;
        const qint64 milliseconds = QStringView(name).first(15).toLongLong(&isNumber);
        if (isNumber)
            versions.append({name, Timestamp::fromSeconds(double(milliseconds) / 1000.0), file.size()});
    }
    return versions;
}

std::expected<VaultBlob, StoreError> VaultStore::loadVersion(const QUuid &vaultID, const QString &fileName) const
{
    // Only names listVersions gives out: no path may lead outside the folder.
    const QList<VaultVersion> kept = listVersions(vaultID);
    if (std::none_of(kept.begin(), kept.end(), [&](const VaultVersion &v) { return v.fileName == fileName; }))
        return std::unexpected(StoreError::vaultNotFound);
    const auto contents = readFile(versionsFolderPath(vaultID) + u'/' + fileName, maximumVaultFileSize);
    if (!contents)
        return std::unexpected(StoreError::readFailed);
    auto blob = VaultCrypto::decode(*contents);
    // The blob carries its own ID, so a file copied in from another vault's folder is refused.
    if (!blob || blob->vaultID != vaultID)
        return std::unexpected(StoreError::decodingFailed);
    return std::move(*blob);
}

// Blocks until both locks are held. The lock file is shared by the whole folder, so a thread must
// release one WriteLock before asking for another, even for a different vault; otherwise it waits
// on itself.
VaultStore::WriteLock VaultStore::lockForWriting(const QUuid &vaultID)
{
    std::shared_ptr<QMutex> mutex;
    {
        // This guard covers just the map and is dropped before the vault's mutex is awaited, so
        // waiting for one vault does not stop others from finding theirs. Entries stay in the map,
        // so an ID keeps the same mutex.
        QMutexLocker guard(&m_locksGuard);
        auto &slot = m_vaultLocks[vaultID];
        if (!slot)
            slot = std::make_shared<QMutex>();
        mutex = slot;
    }
    mutex->lock();
    const QByteArray lockPath = QFile::encodeName(m_directory + u'/' + lockFileName);
    int descriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        // A signal can interrupt the wait with EINTR, which is no failure, so the call is
        // repeated.
        while (::flock(descriptor, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // Without the lock file another process could interleave; this process is still serialised.
                ::close(descriptor);
                descriptor = -1;
                break;
            }
        }
    }
    return WriteLock(std::move(mutex), descriptor);
}

// Takes over a mutex that is already locked; a descriptor of -1 means that no file lock is held.
VaultStore::WriteLock::WriteLock(std::shared_ptr<QMutex> mutex, int fileDescriptor)
    : m_mutex(std::move(mutex))
    , m_fileDescriptor(fileDescriptor)
{
}

// Moving an int leaves the old value behind, so it is set to -1 explicitly. Otherwise both
// destructors would close the descriptor, and the second might hit an unrelated file that had
// reused the number.
VaultStore::WriteLock::WriteLock(WriteLock &&other) noexcept
    : m_mutex(std::move(other.m_mutex))
    , m_fileDescriptor(std::exchange(other.m_fileDescriptor, -1))
{
}

// Releases in the reverse order of lockForWriting, and does nothing for a moved-from lock. A
// QMutex must be unlocked by the thread that locked it, so the lock has to be destroyed on that
// thread.
VaultStore::WriteLock::~WriteLock()
{
    if (m_fileDescriptor >= 0) {
        ::flock(m_fileDescriptor, LOCK_UN);
        ::close(m_fileDescriptor);
    }
    if (m_mutex)
        m_mutex->unlock();
}
