#include "OpenVaultSession.h"

#include "EntryDisplayOrder.h"
#include "VaultWrites.h"

#include <QSet>

#include <algorithm>
#include <tuple>

using UnlockedVault = VaultCrypto::UnlockedVault;
using VaultErrors::UnlockError;

OpenVaultSession::OpenVaultSession(std::shared_ptr<VaultStore> store, QString deviceName, const Clock &clock,
                                   const RandomSource &random, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_deviceName(std::move(deviceName))
    , m_clock(clock)
    , m_random(random)
    , m_entryModel(new VaultEntryListModel(this))
{
    Q_ASSERT(m_store);
    if (m_store->listVaultIDs().isEmpty())
        m_phase = Phase::needsSetup;
}

OpenVaultSession::~OpenVaultSession() = default;

void OpenVaultSession::open(UnlockedVault vault)
{
    const QUuid vaultID = vault.vaultID;
    m_unlocked = std::move(vault);
    ++m_openGeneration;
    setVaultID(vaultID);
    refreshEntries();
    setPhase(Phase::unlocked);
}

void OpenVaultSession::close()
{
    closeOpenVault();
    // Without any vault there is nothing to lock: the setup screen stays.
    if (m_phase == Phase::unlocked)
        setPhase(Phase::locked);
    QMetaObject::invokeMethod(this, &OpenVaultSession::releaseClosedEntries, Qt::QueuedConnection);
}

void OpenVaultSession::closeForNewVaults()
{
    closeOpenVault();
    releaseClosedEntries();
    setPhase(Phase::locked);
}

void OpenVaultSession::releaseClosedEntries()
{
    m_closedEntries.clear();
    m_closedEntries.squeeze();
}

void OpenVaultSession::closeOpenVault()
{
    if (m_unlocked)
        m_closedEntries.append(std::exchange(m_unlocked->payload.entries, {}));
    // Destroying the vault releases its key through the wiping allocator; no other copy is kept.
    m_unlocked.reset();
    m_entryTexts.clear();
    m_openVaultFile.reset();
    ++m_openGeneration;
    setVaultID(std::nullopt);
    setEntries({});
    updateOpenVaultLinked();
}

void OpenVaultSession::refreshEntries()
{
    updateOpenVaultLinked();
    setEntries(m_unlocked ? EntryDisplayOrder::visibleSorted(m_unlocked->payload.entries) : QList<VaultEntry>());
}

void OpenVaultSession::replaceContents(VaultPayload payload, VaultBlob blob)
{
    if (!m_unlocked)
        return;
    m_unlocked->payload = std::move(payload);
    m_unlocked->blob = std::move(blob);
    refreshEntries();
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::addEntry(VaultEntry entry)
{
    if (!m_unlocked)
        return {};
    entry.createdAt = m_clock.now();
    entry.updatedAt = m_clock.now();
    m_unlocked->payload.entries.append(std::move(entry));
    return persistMutation();
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::updateEntry(VaultEntry entry)
{
    if (!m_unlocked)
        return {};
    QList<VaultEntry> &entries = m_unlocked->payload.entries;
    const auto found
        = std::find_if(entries.begin(), entries.end(), [&](const VaultEntry &e) { return e.id == entry.id; });
    if (found == entries.end())
        return {};
    // The same title sorts to the same place (equal titles keep their payload order).
    const bool keepsPlace = !found->isDeleted() && !entry.isDeleted() && found->title == entry.title;
    entry.updatedAt = m_clock.now();
    *found = std::move(entry);
    return persistMutation(keepsPlace ? std::optional(found->id) : std::nullopt);
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::deleteEntry(const QUuid &id)
{
    if (!m_unlocked)
        return {};
    QList<VaultEntry> &entries = m_unlocked->payload.entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const VaultEntry &e) { return e.id == id; });
    if (found == entries.end())
        return {};
    // A tombstone keeps its content and updatedAt, so that it wins a merge only against older edits.
    found->deletedAt = m_clock.now();
    return persistMutation();
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::importEntries(const QList<VaultEntry> &newEntries)
{
    if (!m_unlocked || newEntries.isEmpty())
        return {};
    // Kept whole, so that a failed seal or write takes every added entry back out of memory too.
    const UnlockedVault before = *m_unlocked;
    QSet<QUuid> taken;
    for (const VaultEntry &entry : std::as_const(m_unlocked->payload.entries))
        taken.insert(entry.id);
    for (VaultEntry entry : newEntries) {
        while (entry.id.isNull() || taken.contains(entry.id))
            entry.id = QUuid::createUuid();
        taken.insert(entry.id);
        entry.deletedAt.reset();
        m_unlocked->payload.entries.append(std::move(entry));
    }
    auto written = writeOpenVault([this](UnlockedVault &vault) { stampChange(vault); });
    if (!written) {
        *m_unlocked = before;
        return written;
    }
    setNeedsSyncPush(true);
    refreshEntries();
    return {};
}

void OpenVaultSession::stampChange(UnlockedVault &vault) const
{
    vault.payload.revision += 1;
    vault.payload.lastModifiedDevice = m_deviceName;
    vault.payload.lastModifiedAt = m_clock.now();
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::persistMutation(std::optional<QUuid> keepsPlace)
{
    if (!m_unlocked)
        return {};
    m_absorbedOnWrite = false;
    auto written = writeOpenVault([this](UnlockedVault &vault) { stampChange(vault); });
    if (!written)
        return written;
    setNeedsSyncPush(true);
    if (!keepsPlace || m_absorbedOnWrite || !refreshEntryInPlace(*keepsPlace))
        refreshEntries();
    return {};
}

bool OpenVaultSession::refreshEntryInPlace(const QUuid &id)
{
    const QList<VaultEntry> &stored = m_unlocked->payload.entries;
    const auto source = std::find_if(stored.cbegin(), stored.cend(), [&](const VaultEntry &e) { return e.id == id; });
    const auto shown
        = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const VaultEntry &e) { return e.id == id; });
    if (source == stored.cend() || shown == m_entries.cend())
        return false;
    const qsizetype row = shown - m_entries.cbegin();
    if (!m_entryModel->replaceEntry(row, *source))
        return false;
    if (m_entries[row] == *source)
        return true;
    m_entries[row] = *source;
    emit entriesChanged();
    return true;
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::addLinkedVault(LinkedVault link)
{
    if (!m_unlocked)
        return {};
    auto &links = m_unlocked->payload.linkedVaults;
    const QUuid linkedID = link.vaultID;
    if (std::any_of(links.cbegin(), links.cend(), [&](const LinkedVault &known) { return known.vaultID == linkedID; }))
        return {};
    // In place before the write, so that the write seals the newly linked vault too, in its turn.
    links.append(std::move(link));
    auto written = writeOpenVault([this](UnlockedVault &vault) { stampChange(vault); });
    if (!written) {
        // writeOpenVault undoes only the stamp; the link goes too, so that memory matches the file.
        auto &kept = m_unlocked->payload.linkedVaults;
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const LinkedVault &known) { return known.vaultID == linkedID; }),
                   kept.end());
        return written;
    }
    setNeedsSyncPush(true);
    updateOpenVaultLinked();
    return {};
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::applyNewWrapping(const VaultBlob &rewrapped)
{
    if (!m_unlocked)
        return {};
    // The open vault as it stands now, so that entry changes made during the derivation survive.
    auto written = writeOpenVault(
        [this, &rewrapped](UnlockedVault &vault) {
            vault.blob.kdfSalt = rewrapped.kdfSalt;
            vault.blob.kdfIterations = rewrapped.kdfIterations;
            vault.blob.wrappedVaultKey = rewrapped.wrappedVaultKey;
            vault.payload.revision += 1;
            vault.payload.passwordChangedAt = m_clock.now();
        },
        true);
    if (!written)
        return written;
    setNeedsSyncPush(true);
    // Only a file replaced behind the open vault can have changed the entries here.
    refreshEntries();
    return {};
}

std::expected<void, OpenVaultSession::Error>
OpenVaultSession::writeOpenVault(const std::function<void(UnlockedVault &)> &stamp, bool wrappingChanged)
{
    resealLinkedVaults(LinkedOrder::before);
    {
        // One vault's write lock at a time: the lock between processes is one for the whole folder.
        const auto writeLock = m_store->lockForWriting(m_unlocked->vaultID);
        m_absorbedOnWrite = absorbReplacedVaultFile() || m_absorbedOnWrite;

        UnlockedVault &vault = *m_unlocked;
        const VaultBlob previousBlob = vault.blob;
        const auto previousStamp
            = std::tuple(vault.payload.revision, vault.payload.lastModifiedDevice, vault.payload.lastModifiedAt);
        stamp(vault);
        auto sealed = vault.seal(m_random, &m_entryTexts);
        if (!sealed) {
            vault.blob = previousBlob;
            std::tie(vault.payload.revision, vault.payload.lastModifiedDevice, vault.payload.lastModifiedAt)
                = previousStamp;
            return std::unexpected(sealed.error());
        }
        vault.blob = std::move(*sealed);
        // The buffer of the file written before, reused for this one.
        QByteArray file = m_openVaultFile ? std::move(m_openVaultFile->bytes) : QByteArray();
        m_openVaultFile.reset();
        if (auto written = VaultWrites::markDirtyThenSave(*m_store, vault.blob, wrappingChanged, &file); !written) {
            m_openVaultFile.reset();
            return std::unexpected(written.error());
        }
        m_openVaultFile = WrittenFile {vault.blob, std::move(file)};
    }
    resealLinkedVaults(LinkedOrder::after);
    return {};
}

void OpenVaultSession::resealLinkedVaults(LinkedOrder order, bool keepPrevious)
{
    if (!m_unlocked)
        return;
    const QUuid openID = m_unlocked->vaultID;
    // A copy: the list must not change under the loop, and the keys are wiped with it.
    const QList<LinkedVault> links = m_unlocked->payload.linkedVaults;
    for (const QUuid &vaultID : m_store->listVaultIDs()) {
        if (vaultID == openID)
            continue;
        const bool before = VaultWrites::sortsBefore(vaultID, openID);
        if ((order == LinkedOrder::before && !before) || (order == LinkedOrder::after && before))
            continue;
        const auto writeLock = m_store->lockForWriting(vaultID);
        const auto raw = m_store->loadRaw(vaultID);
        if (!raw)
            continue;
        const auto found = std::find_if(links.cbegin(), links.cend(),
                                        [&](const LinkedVault &link) { return link.vaultID == vaultID; });
        if (found == links.cend()) {
            // A vault whose key the open one does not carry (the real vault, while the decoy is open) cannot be
            // sealed afresh; its file is written again as it is and marked for the push, so that its time on disk
            // and its server slot move with the open vault's, as the decoy's do while the real vault is open.
            if (!keepPrevious || m_store->keepVersion(vaultID, *raw, m_clock.now())) {
                [[maybe_unused]] const auto rewritten = VaultWrites::markDirtyThenRewrite(*m_store, vaultID, *raw);
            }
            continue;
        }
        const LinkedVault &link = *found;
        auto blob = VaultCrypto::decode(*raw);
        if (!blob || blob->vaultID != link.vaultID)
            continue;
        auto payload = VaultCrypto::decryptPayload(*blob, link.vaultKey);
        if (!payload)
            continue;
        // The same contents, revision and stamps: only the nonce, the ciphertext and the file change. A linked vault
        // without a link of its own (linked before placeholders existed) is given one.
        if (payload->linkedVaults.isEmpty()) {
            if (auto placeholder = VaultWrites::placeholderLink(m_random))
                payload->linkedVaults.append(std::move(*placeholder));
        }
        const UnlockedVault linked {link.vaultID, link.vaultKey, std::move(*payload), std::move(*blob)};
        const auto sealed = linked.seal(m_random);
        if (!sealed)
            continue;
        if (keepPrevious && !m_store->keepVersion(link.vaultID, *raw, m_clock.now()))
            continue;
        [[maybe_unused]] const auto written = VaultWrites::markDirtyThenSave(*m_store, *sealed);
    }
}

bool OpenVaultSession::absorbReplacedVaultFile()
{
    // The sync engine, or another process on the same folder, may have replaced the vault file
    // since the open vault last read or wrote it. Writing the open vault over it would silently
    // drop what that writer brought, so it is merged in first, entry by entry; the file's key
    // fields are the newer ones. A file this key cannot read is overwritten as before.
    // The file this session wrote last, still in place: the usual case, told without reading the whole file.
    const VaultBlob &open = m_unlocked->blob;
    if (m_openVaultFile && m_openVaultFile->blob.payload.isSharedWith(open.payload) && m_openVaultFile->blob == open
        && m_store->fileStillIs(open.vaultID, m_openVaultFile->bytes))
        return false;
    const auto raw = m_store->loadRaw(m_unlocked->vaultID);
    if (!raw)
        return false;
    auto onDisk = VaultCrypto::decode(*raw);
    if (!onDisk || *onDisk == m_unlocked->blob)
        return false;
    auto payload = VaultCrypto::decryptPayload(*onDisk, m_unlocked->vaultKey);
    if (!payload)
        return false;
    VaultPayload &openPayload = m_unlocked->payload;
    openPayload.entries = VaultEntry::merge(openPayload.entries, payload->entries);
    openPayload.revision = std::max(openPayload.revision, payload->revision);
    openPayload.linkedVaults = VaultPayload::unitedLinks(openPayload.linkedVaults, payload->linkedVaults);
    m_unlocked->blob = std::move(*onDisk);
    m_absorbedOnWrite = true;
    return true;
}

std::expected<VaultPayload, OpenVaultSession::Error> OpenVaultSession::keptVersionPayload(const QString &fileName) const
{
    if (!m_unlocked)
        return std::unexpected(UnlockError::noVaults);
    const auto version = m_store->loadVersion(m_unlocked->vaultID, fileName);
    if (!version)
        return std::unexpected(version.error());
    auto payload = VaultCrypto::decryptPayload(*version, m_unlocked->vaultKey);
    if (!payload)
        return std::unexpected(payload.error());
    return std::move(*payload);
}

std::expected<void, OpenVaultSession::Error> OpenVaultSession::restoreVersion(const QString &fileName)
{
    if (!m_unlocked)
        return {};
    const QUuid vaultID = m_unlocked->vaultID;
    const auto writeLock = m_store->lockForWriting(vaultID);
    auto version = m_store->loadVersion(vaultID, fileName);
    if (!version)
        return std::unexpected(version.error());
    // The key never changes, so a version of this vault opens with it; anything else is not this vault's.
    auto payload = VaultCrypto::decryptPayload(*version, m_unlocked->vaultKey);
    if (!payload)
        return std::unexpected(payload.error());

    // The entries come back; the password stays the one the vault has now.
    VaultBlob restored = *version;
    restored.kdfSalt = m_unlocked->blob.kdfSalt;
    restored.kdfIterations = m_unlocked->blob.kdfIterations;
    restored.wrappedVaultKey = m_unlocked->blob.wrappedVaultKey;
    payload->passwordChangedAt = m_unlocked->payload.passwordChangedAt;
    payload->linkedVaults = VaultPayload::unitedLinks(m_unlocked->payload.linkedVaults, payload->linkedVaults);
    UnlockedVault vault {vaultID, m_unlocked->vaultKey, std::move(*payload), std::move(restored)};
    auto sealed = vault.seal(m_random);
    if (!sealed)
        return std::unexpected(sealed.error());
    vault.blob = std::move(*sealed);

    if (const auto current = m_store->loadRaw(vaultID)) {
        if (auto kept = m_store->keepVersion(vaultID, *current, m_clock.now()); !kept)
            return std::unexpected(kept.error());
    }
    // No server revision matches 0, so the next sync merges instead of pushing over the server's copy.
    SyncState state = m_store->loadSyncState(vaultID);
    state.dirty = true;
    state.rewrittenUnchanged = false;
    state.lastSyncedServerRevision = 0;
    if (auto saved = m_store->saveSyncState(state, vaultID); !saved)
        return std::unexpected(saved.error());
    if (auto saved = m_store->save(vault.blob); !saved)
        return std::unexpected(saved.error());
    replaceContents(std::move(vault.payload), std::move(vault.blob));
    // The linked vaults change alongside, their replaced files kept as well.
    resealLinkedVaults(LinkedOrder::all, true);
    setNeedsSyncPush(true);
    return {};
}

void OpenVaultSession::updateOpenVaultLinked()
{
    const bool linked = m_unlocked && !m_unlocked->payload.linkedVaults.isEmpty();
    if (m_openVaultLinked == linked)
        return;
    m_openVaultLinked = linked;
    emit openVaultLinkedChanged();
}

void OpenVaultSession::setPhase(Phase value)
{
    if (m_phase == value)
        return;
    m_phase = value;
    emit phaseChanged();
}

void OpenVaultSession::setVaultID(std::optional<QUuid> value)
{
    if (m_vaultID == value)
        return;
    m_vaultID = value;
    emit vaultIDChanged();
}

void OpenVaultSession::setEntries(QList<VaultEntry> value)
{
    // The model follows the exact data; the property notifies only when an entry differs.
    m_entryModel->setEntries(value);
    if (m_entries == value)
        return;
    m_entries = std::move(value);
    emit entriesChanged();
}

void OpenVaultSession::setNeedsSyncPush(bool value)
{
    if (m_needsSyncPush == value)
        return;
    m_needsSyncPush = value;
    emit needsSyncPushChanged();
}
