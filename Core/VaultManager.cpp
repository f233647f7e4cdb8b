#include "VaultManager.h"

#include "Crypto/SecretText.h"
#include "EntryDisplayOrder.h"
#include "Models/UuidText.h"
#include "PasswordRules.h"
#include "Sync/SyncCancellation.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <tuple>

namespace {
using UnlockedVault = VaultCrypto::UnlockedVault;

// The application's shared pool: its threads are reused from one operation to the next.
QThreadPool &derivationPool()
{
    return *QThreadPool::globalInstance();
}

// Awaits a background result and moves it out of its future, so that no copy of it (a vault key
// included) stays behind in the future's result store until the event loop gets round to
// releasing it.
//
// The coroutines here start background work from plain functions and await named tasks: g++ 12
// destroys the captures of a lambda that is a temporary inside a co_await expression twice.
template<typename T> QCoro::Task<T> takeWhenFinished(QFuture<T> future)
{
    const QFuture<void> finished(future);
    co_await finished;
    co_return future.takeResult();
}

// Qt's pool threads are detached: the pool's wait for them, as the application object goes, ends
// before each thread has run its exit work. OpenSSL state left on a thread would be freed in that
// work, racing OpenSSL's own clean-up at exit, which frees every thread's state as well. So each
// task gives its thread's state back before it ends; the next task on the thread makes it anew.
struct ReleaseOpenSslThreadState
{
    ReleaseOpenSslThreadState() = default;
    ReleaseOpenSslThreadState(const ReleaseOpenSslThreadState &) = delete;
    ReleaseOpenSslThreadState &operator=(const ReleaseOpenSslThreadState &) = delete;
    ~ReleaseOpenSslThreadState() { OPENSSL_thread_stop(); }
};

// Wipes a password the operation was handed once the operation is over, unless the caller still
// shares its characters (then the caller's own copy decides).
class WipeWhenDone
{
public:
    explicit WipeWhenDone(QString &text)
        : m_text(text)
    {
    }
    WipeWhenDone(const WipeWhenDone &) = delete;
    WipeWhenDone &operator=(const WipeWhenDone &) = delete;
    ~WipeWhenDone() { wipeIfSoleOwner(m_text); }

private:
    QString &m_text;
};

// The order vaults are listed and synced in: by identifier text, which carries no meaning.
bool sortsBefore(const QUuid &a, const QUuid &b)
{
    return UuidText::canonical(a) < UuidText::canonical(b);
}

// A link that opens nothing: a random identifier and key. A vault that another one keeps alive carries one, so
// that both vaults of a linked pair carry a link and read alike. Nullopt when the random source fails.
std::optional<LinkedVault> placeholderLink(const RandomSource &random)
{
    unsigned char id[16];
    SecureBytes key {std::size_t(32)};
    if (!random.fill(id) || !random.fill(key.span()))
        return std::nullopt;
    id[6] = (id[6] & 0x0F) | 0x40;
    id[8] = (id[8] & 0x3F) | 0x80;
    return LinkedVault {QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(id), 16)), std::move(key)};
}

struct UnlockAttempt
{
    std::optional<UnlockedVault> vault;
    int finishOrder = -1;
};

QFuture<std::expected<UnlockedVault, CryptoError>> startCreate(QThreadPool &pool, QString password,
                                                               QList<VaultEntry> entries, QString device,
                                                               const RandomSource &random, Timestamp now)
{
    return QtConcurrent::run(
        &pool,
        [password = std::move(password), entries = std::move(entries), device = std::move(device), &random, now] {
            const ReleaseOpenSslThreadState release;
            return VaultCrypto::create(password, entries, device, random, now);
        });
}

// Loading the file is part of the attempt: an unreadable file gives no vault, like a wrong password.
QFuture<UnlockAttempt> startUnlockAttempt(QThreadPool &pool, std::shared_ptr<VaultStore> store, QUuid vaultID,
                                          QString password, std::shared_ptr<std::atomic<int>> finished)
{
    return QtConcurrent::run(
        &pool, [store = std::move(store), vaultID, password = std::move(password), finished = std::move(finished)] {
            const ReleaseOpenSslThreadState release;
            UnlockAttempt attempt;
            // A file outside the bounds of a sound vault is passed over like a damaged one: a huge iteration
            // count would otherwise hold up every unlock, since each waits for all attempts.
            if (auto blob = store->load(vaultID); blob && VaultCrypto::isWellFormed(*blob)) {
                if (auto vault = VaultCrypto::unlock(*blob, password))
                    attempt.vault = std::move(*vault);
            }
            attempt.finishOrder = finished->fetch_add(1);
            return attempt;
        });
}

// Whether the password opens the vault; the key it finds stays on the worker and is wiped there.
QFuture<bool> startOpensCheck(QThreadPool &pool, std::shared_ptr<VaultStore> store, QUuid vaultID, QString password)
{
    return QtConcurrent::run(&pool, [store = std::move(store), vaultID, password = std::move(password)] {
        const ReleaseOpenSslThreadState release;
        auto blob = store->load(vaultID);
        return blob && VaultCrypto::unlock(*blob, password).has_value();
    });
}

// The task's copy of the key is wiped when the task is done with it.
QFuture<std::expected<VaultBlob, CryptoError>> startRewrap(QThreadPool &pool, UnlockedVault vault, QString password,
                                                           const RandomSource &random)
{
    return QtConcurrent::run(&pool, [vault = std::move(vault), password = std::move(password), &random] {
        const ReleaseOpenSslThreadState release;
        return VaultCrypto::rewrap(vault, password, random);
    });
}
} // namespace

VaultManager::VaultManager(std::shared_ptr<VaultStore> store, QString deviceName,
                           const BiometricEnrollmentQuery &biometrics, const Clock &clock, const RandomSource &random,
                           QObject *parent)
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
    // The keychain is a service on the session bus: the first window does not wait for its answer.
    [[maybe_unused]] auto asking = readBiometricEnrollment(biometrics);
}

QCoro::Task<> VaultManager::readBiometricEnrollment(const BiometricEnrollmentQuery &biometrics)
{
    const QPointer<VaultManager> self(this);
    const bool enrolled = co_await biometrics.hasEnrollmentAsync();
    if (self && !m_biometricEnrolledSet)
        setBiometricEnrolled(enrolled);
}

VaultManager::~VaultManager() = default;

int VaultManager::vaultCount() const
{
    return int(m_store->listVaultIDs().size());
}

QCoro::Task<std::expected<void, VaultManager::Error>> VaultManager::setup(QString realPassword, QString decoyPassword,
                                                                          QList<VaultEntry> decoyEntries)
{
    const WipeWhenDone wipeReal(realPassword);
    const WipeWhenDone wipeDecoy(decoyPassword);
    if (!PasswordRules::isLongEnough(realPassword) || !PasswordRules::isLongEnough(decoyPassword))
        co_return std::unexpected(UnlockError::passwordTooShort);
    if (PasswordRules::equivalent(realPassword, decoyPassword))
        co_return std::unexpected(UnlockError::setupPasswordsIdentical);

    QPointer<VaultManager> self(this);
    // One after the other: the real vault always starts empty.
    auto realFuture = startCreate(derivationPool(), std::move(realPassword), {}, m_deviceName, m_random, m_clock.now());
    auto realTask = takeWhenFinished(std::move(realFuture));
    auto real = co_await realTask;
    if (!self)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (!real)
        co_return std::unexpected(real.error());
    auto decoyFuture = startCreate(derivationPool(), std::move(decoyPassword), std::move(decoyEntries), m_deviceName,
                                   m_random, m_clock.now());
    auto decoyTask = takeWhenFinished(std::move(decoyFuture));
    auto decoy = co_await decoyTask;
    if (!self)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (!decoy)
        co_return std::unexpected(decoy.error());

    // The real vault keeps the decoy alive; the decoy holds nothing of the real vault. Written in identifier
    // order, so that the order of the two files' times says nothing of which is which.
    real->payload.linkedVaults.append({decoy->vaultID, decoy->vaultKey});
    auto placeholder = placeholderLink(m_random);
    if (!placeholder)
        co_return std::unexpected(CryptoError {CryptoError::Code::randomSourceFailed, 0, 0});
    decoy->payload.linkedVaults.append(std::move(*placeholder));
    std::array<const UnlockedVault *, 2> written {&*real, &*decoy};
    if (sortsBefore(decoy->vaultID, real->vaultID))
        std::swap(written[0], written[1]);
    for (const UnlockedVault *vault : written) {
        auto sealed = vault->seal(m_random);
        if (!sealed)
            co_return std::unexpected(sealed.error());
        const auto writeLock = m_store->lockForWriting(vault->vaultID);
        if (auto written = markDirtyThenSave(*sealed); !written)
            co_return std::unexpected(written.error());
    }

    // Neither vault is opened: the user unlocks with a password next. A vault that happened to be
    // open is closed, so that the locked phase never goes with an open vault.
    closeOpenVault();
    releaseClosedEntries();
    setPhase(Phase::locked);
    co_return {};
}

QCoro::Task<std::expected<void, VaultManager::UnlockError>> VaultManager::unlock(QString password)
{
    const WipeWhenDone wipePassword(password);
    const QList<QUuid> vaultIDs = m_store->listVaultIDs();
    if (vaultIDs.isEmpty())
        co_return std::unexpected(UnlockError::noVaults);

    // Every vault costs one full derivation, started together and awaited together. Room for all
    // of them even while a re-wrap or a vault creation still holds a thread.
    QThreadPool &pool = derivationPool();
    pool.setMaxThreadCount(std::max(pool.maxThreadCount(), pool.activeThreadCount() + int(vaultIDs.size())));
    auto finished = std::make_shared<std::atomic<int>>(0);
    QList<QFuture<UnlockAttempt>> attempts;
    attempts.reserve(vaultIDs.size());
    for (const QUuid &vaultID : vaultIDs)
        attempts.append(startUnlockAttempt(pool, m_store, vaultID, password, finished));

    QPointer<VaultManager> self(this);
    // When the password fits more than one vault, the attempt that finished last wins.
    std::optional<UnlockedVault> opened;
    int openedOrder = -1;
    for (const QFuture<UnlockAttempt> &future : attempts) {
        auto waiting = takeWhenFinished(future);
        UnlockAttempt attempt = co_await waiting;
        if (attempt.vault && attempt.finishOrder > openedOrder) {
            opened = std::move(attempt.vault);
            openedOrder = attempt.finishOrder;
        }
    }
    if (!self || !opened)
        co_return std::unexpected(UnlockError::wrongPassword);
    adoptUnlocked(std::move(*opened));
    co_return {};
}

void VaultManager::lock()
{
    // A sync waiting for the network holds a copy of the key: end it now rather than whenever the server answers.
    if (m_syncCancellation)
        m_syncCancellation->cancel();
    closeOpenVault();
    // Without any vault there is nothing to lock: the setup screen stays.
    if (m_phase == Phase::unlocked)
        setPhase(Phase::locked);
    // The screens that showed the entries go in reaction to the phase change, and with them the
    // copies of their texts that views and scripts hold; the closed vault's entries are released
    // after that, on the next turn of the event loop, so that theirs are the last copies and are wiped.
    QMetaObject::invokeMethod(this, &VaultManager::releaseClosedEntries, Qt::QueuedConnection);
}

void VaultManager::releaseClosedEntries()
{
    m_closedEntries.clear();
    m_closedEntries.squeeze();
}

void VaultManager::closeOpenVault()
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

void VaultManager::adoptUnlocked(UnlockedVault vault)
{
    const QUuid vaultID = vault.vaultID;
    m_unlocked = std::move(vault);
    ++m_openGeneration;
    setVaultID(vaultID);
    refreshEntries();
    setPhase(Phase::unlocked);
}

void VaultManager::refreshEntries()
{
    updateOpenVaultLinked();
    setEntries(m_unlocked ? EntryDisplayOrder::visibleSorted(m_unlocked->payload.entries) : QList<VaultEntry>());
}

void VaultManager::replaceOpenVaultContents(VaultPayload payload, VaultBlob blob)
{
    if (!m_unlocked)
        return;
    m_unlocked->payload = std::move(payload);
    m_unlocked->blob = std::move(blob);
    refreshEntries();
}

std::expected<void, VaultManager::Error> VaultManager::addEntry(VaultEntry entry)
{
    if (!m_unlocked)
        return {};
    entry.createdAt = m_clock.now();
    entry.updatedAt = m_clock.now();
    m_unlocked->payload.entries.append(std::move(entry));
    return persistMutation();
}

std::expected<void, VaultManager::Error> VaultManager::updateEntry(VaultEntry entry)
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

std::expected<void, VaultManager::Error> VaultManager::deleteEntry(const QUuid &id)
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

std::expected<void, VaultManager::Error> VaultManager::persistMutation(std::optional<QUuid> keepsPlace)
{
    if (!m_unlocked)
        return {};
    m_absorbedOnWrite = false;
    auto written = writeOpenVault([this](UnlockedVault &vault) {
        vault.payload.revision += 1;
        vault.payload.lastModifiedDevice = m_deviceName;
        vault.payload.lastModifiedAt = m_clock.now();
    });
    if (!written)
        return written;
    setNeedsSyncPush(true);
    if (!keepsPlace || m_absorbedOnWrite || !refreshEntryInPlace(*keepsPlace))
        refreshEntries();
    return {};
}

bool VaultManager::refreshEntryInPlace(const QUuid &id)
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

QCoro::Task<std::expected<void, VaultManager::Error>> VaultManager::changeMasterPassword(QString newPassword)
{
    const WipeWhenDone wipePassword(newPassword);
    if (!m_unlocked)
        co_return {};
    if (!PasswordRules::isLongEnough(newPassword))
        co_return std::unexpected(UnlockError::passwordTooShort);

    // The re-wrap and one attempt per other vault derive side by side, with room for all of them.
    QList<QUuid> others = m_store->listVaultIDs();
    others.removeAll(m_unlocked->vaultID);
    QThreadPool &pool = derivationPool();
    pool.setMaxThreadCount(std::max(pool.maxThreadCount(), pool.activeThreadCount() + int(others.size()) + 1));
    QList<QFuture<bool>> checks;
    checks.reserve(others.size());
    for (const QUuid &vaultID : std::as_const(others))
        checks.append(startOpensCheck(pool, m_store, vaultID, newPassword));
    // Only the wrapping fields of the re-wrapped blob are used, so the entries stay on this thread.
    auto future = startRewrap(pool, UnlockedVault {m_unlocked->vaultID, m_unlocked->vaultKey, {}, m_unlocked->blob},
                              std::move(newPassword), m_random);
    const quint64 generation = m_openGeneration;
    QPointer<VaultManager> self(this);
    auto waiting = takeWhenFinished(std::move(future));
    auto rewrapped = co_await waiting;
    bool opensAnother = false;
    for (const QFuture<bool> &check : std::as_const(checks)) {
        auto checking = takeWhenFinished(check);
        opensAnother = co_await checking || opensAnother;
    }
    // Locked, or another vault opened, meanwhile: the result must neither reopen a vault nor touch
    // another one.
    if (!self || !m_unlocked || m_openGeneration != generation)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (opensAnother)
        co_return std::unexpected(UnlockError::passwordUnavailable);
    if (!rewrapped)
        co_return std::unexpected(rewrapped.error());

    // The open vault as it stands now, so that entry changes made during the derivation survive.
    auto written = writeOpenVault(
        [this, &wrapped = *rewrapped](UnlockedVault &vault) {
            vault.blob.kdfSalt = wrapped.kdfSalt;
            vault.blob.kdfIterations = wrapped.kdfIterations;
            vault.blob.wrappedVaultKey = wrapped.wrappedVaultKey;
            vault.payload.revision += 1;
            vault.payload.passwordChangedAt = m_clock.now();
        },
        true);
    if (!written)
        co_return written;
    setNeedsSyncPush(true);
    // Only a file replaced behind the open vault can have changed the entries here.
    refreshEntries();
    co_return {};
}

std::expected<void, VaultManager::Error> VaultManager::writeOpenVault(const std::function<void(UnlockedVault &)> &stamp,
                                                                      bool wrappingChanged)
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
        if (auto written = markDirtyThenSave(vault.blob, wrappingChanged, &file); !written) {
            m_openVaultFile.reset();
            return std::unexpected(written.error());
        }
        m_openVaultFile = WrittenFile {vault.blob, std::move(file)};
    }
    resealLinkedVaults(LinkedOrder::after);
    return {};
}

void VaultManager::resealLinkedVaults(LinkedOrder order, bool keepPrevious)
{
    if (!m_unlocked)
        return;
    const QUuid openID = m_unlocked->vaultID;
    // A copy: the list must not change under the loop, and the keys are wiped with it.
    const QList<LinkedVault> links = m_unlocked->payload.linkedVaults;
    for (const QUuid &vaultID : m_store->listVaultIDs()) {
        if (vaultID == openID)
            continue;
        const bool before = sortsBefore(vaultID, openID);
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
                [[maybe_unused]] const auto rewritten = markDirtyThenRewrite(vaultID, *raw);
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
            if (auto placeholder = placeholderLink(m_random))
                payload->linkedVaults.append(std::move(*placeholder));
        }
        const UnlockedVault linked {link.vaultID, link.vaultKey, std::move(*payload), std::move(*blob)};
        const auto sealed = linked.seal(m_random);
        if (!sealed)
            continue;
        if (keepPrevious && !m_store->keepVersion(link.vaultID, *raw, m_clock.now()))
            continue;
        [[maybe_unused]] const auto written = markDirtyThenSave(*sealed);
    }
}

bool VaultManager::absorbReplacedVaultFile()
{
    // The sync engine, or another process on the same folder, may have replaced the vault file
    // since the open vault last read or wrote it. Writing the open vault over it would silently
    // drop what that writer brought, so it is merged in first, entry by entry; the file's key
    // fields are the newer ones. A file this key cannot read is overwritten as before.
    // The file this manager wrote last, still in place: the usual case, told without reading the whole file.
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

std::expected<void, StoreError> VaultManager::markDirtyThenRewrite(const QUuid &vaultID, QByteArrayView file)
{
    SyncState state = m_store->loadSyncState(vaultID);
    if (!state.dirty) {
        state.dirty = true;
        state.rewrittenUnchanged = true;
        if (auto saved = m_store->saveSyncState(state, vaultID); !saved)
            return saved;
    }
    return m_store->saveEncoded(vaultID, file);
}

std::expected<void, StoreError> VaultManager::markDirtyThenSave(const VaultBlob &blob, bool wrappingChanged,
                                                                QByteArray *writtenFile)
{
    SyncState state = m_store->loadSyncState(blob.vaultID);
    if (!state.dirty || state.rewrittenUnchanged || (wrappingChanged && !state.wrappingChangedLocally)) {
        state.dirty = true;
        state.rewrittenUnchanged = false;
        state.wrappingChangedLocally = state.wrappingChangedLocally || wrappingChanged;
        if (auto saved = m_store->saveSyncState(state, blob.vaultID); !saved)
            return saved;
    }
    QByteArray ownFile;
    QByteArray &file = writtenFile ? *writtenFile : ownFile;
    VaultCrypto::encode(blob, file);
    return m_store->saveEncoded(blob.vaultID, file);
}

std::expected<VaultPayload, VaultManager::Error> VaultManager::keptVersionPayload(const QString &fileName) const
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

std::expected<void, VaultManager::Error> VaultManager::restoreVersion(const QString &fileName)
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
    replaceOpenVaultContents(std::move(vault.payload), std::move(vault.blob));
    // The linked vaults change alongside, their replaced files kept as well.
    resealLinkedVaults(LinkedOrder::all, true);
    setNeedsSyncPush(true);
    return {};
}

QCoro::Task<std::expected<void, VaultManager::Error>> VaultManager::linkVault(QString otherPassword)
{
    const WipeWhenDone wipePassword(otherPassword);
    if (!m_unlocked)
        co_return {};
    if (!PasswordRules::isLongEnough(otherPassword))
        co_return std::unexpected(UnlockError::passwordTooShort);

    // As in unlock(): every vault, the open one included, costs one derivation, all started together and all
    // awaited, so that the time taken says nothing of which vault the password opens.
    const QList<QUuid> vaultIDs = m_store->listVaultIDs();
    QThreadPool &pool = derivationPool();
    pool.setMaxThreadCount(std::max(pool.maxThreadCount(), pool.activeThreadCount() + int(vaultIDs.size())));
    auto finished = std::make_shared<std::atomic<int>>(0);
    QList<QFuture<UnlockAttempt>> attempts;
    attempts.reserve(vaultIDs.size());
    for (const QUuid &vaultID : vaultIDs)
        attempts.append(startUnlockAttempt(pool, m_store, vaultID, otherPassword, finished));
    const quint64 generation = m_openGeneration;
    QPointer<VaultManager> self(this);
    std::optional<UnlockedVault> found;
    int foundOrder = -1;
    bool opensOpenVault = false;
    for (const QFuture<UnlockAttempt> &future : attempts) {
        auto waiting = takeWhenFinished(future);
        UnlockAttempt attempt = co_await waiting;
        if (attempt.vault && m_unlocked && attempt.vault->vaultID == m_unlocked->vaultID) {
            opensOpenVault = true;
            continue;
        }
        if (attempt.vault && attempt.finishOrder > foundOrder) {
            found = std::move(attempt.vault);
            foundOrder = attempt.finishOrder;
        }
    }
    if (!self || !m_unlocked || m_openGeneration != generation)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (opensOpenVault)
        co_return std::unexpected(UnlockError::linkToOpenVault);
    if (!found)
        co_return std::unexpected(UnlockError::wrongPassword);
    const QUuid openID = m_unlocked->vaultID;
    const auto linksTo = [](const VaultPayload &payload, const QUuid &id) {
        return std::any_of(payload.linkedVaults.cbegin(), payload.linkedVaults.cend(),
                           [&](const LinkedVault &link) { return link.vaultID == id; });
    };
    if (linksTo(found->payload, openID))
        co_return std::unexpected(UnlockError::linkRefused);
    if (linksTo(m_unlocked->payload, found->vaultID))
        co_return {};

    // In place before the write, so that the write seals the newly linked vault too, in its turn.
    m_unlocked->payload.linkedVaults.append({found->vaultID, found->vaultKey});
    auto written = writeOpenVault([this](UnlockedVault &vault) {
        vault.payload.revision += 1;
        vault.payload.lastModifiedDevice = m_deviceName;
        vault.payload.lastModifiedAt = m_clock.now();
    });
    if (!written) {
        // writeOpenVault undoes only the stamp; the link goes too, so that memory matches the file.
        auto &links = m_unlocked->payload.linkedVaults;
        links.erase(std::remove_if(links.begin(), links.end(),
                                   [&](const LinkedVault &link) { return link.vaultID == found->vaultID; }),
                    links.end());
        co_return written;
    }
    setNeedsSyncPush(true);
    updateOpenVaultLinked();
    co_return {};
}

void VaultManager::updateOpenVaultLinked()
{
    const bool linked = m_unlocked && !m_unlocked->payload.linkedVaults.isEmpty();
    if (m_openVaultLinked == linked)
        return;
    m_openVaultLinked = linked;
    emit openVaultLinkedChanged();
}

void VaultManager::setPhase(Phase value)
{
    if (m_phase == value)
        return;
    m_phase = value;
    emit phaseChanged();
}

void VaultManager::setVaultID(std::optional<QUuid> value)
{
    if (m_vaultID == value)
        return;
    m_vaultID = value;
    emit vaultIDChanged();
}

void VaultManager::setEntries(QList<VaultEntry> value)
{
    // The model follows the exact data; the property notifies only when an entry differs.
    m_entryModel->setEntries(value);
    if (m_entries == value)
        return;
    m_entries = std::move(value);
    emit entriesChanged();
}

void VaultManager::setLastSyncAt(std::optional<Timestamp> value)
{
    if (m_lastSyncAt == value)
        return;
    m_lastSyncAt = value;
    emit lastSyncAtChanged();
}

void VaultManager::setSyncInProgress(bool value)
{
    if (m_syncInProgress == value)
        return;
    m_syncInProgress = value;
    emit syncInProgressChanged();
}

void VaultManager::setSyncMessage(std::optional<QString> value)
{
    if (m_syncMessage == value)
        return;
    m_syncMessage = std::move(value);
    emit syncMessageChanged();
}

void VaultManager::setBiometricEnrolled(bool value)
{
    m_biometricEnrolledSet = true;
    if (m_biometricEnrolled == value)
        return;
    m_biometricEnrolled = value;
    emit biometricEnrolledChanged();
}

void VaultManager::setNeedsSyncPush(bool value)
{
    if (m_needsSyncPush == value)
        return;
    m_needsSyncPush = value;
    emit needsSyncPushChanged();
}
