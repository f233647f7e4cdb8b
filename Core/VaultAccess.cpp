#include "VaultAccess.h"

#include "Crypto/SecretText.h"
#include "OpenVaultSession.h"
#include "PasswordRules.h"
#include "VaultWrites.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace {
using UnlockedVault = VaultCrypto::UnlockedVault;
using VaultErrors::UnlockError;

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

// One attempt per vault, all started together, to be awaited together. Room for all of them even while a re-wrap
// or a vault creation still holds a thread.
QList<QFuture<UnlockAttempt>> startUnlockAttempts(const std::shared_ptr<VaultStore> &store,
                                                  const QList<QUuid> &vaultIDs, const QString &password)
{
    QThreadPool &pool = derivationPool();
    pool.setMaxThreadCount(std::max(pool.maxThreadCount(), pool.activeThreadCount() + int(vaultIDs.size())));
    auto finished = std::make_shared<std::atomic<int>>(0);
    QList<QFuture<UnlockAttempt>> attempts;
    attempts.reserve(vaultIDs.size());
    for (const QUuid &vaultID : vaultIDs)
        attempts.append(startUnlockAttempt(pool, store, vaultID, password, finished));
    return attempts;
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

VaultAccess::VaultAccess(OpenVaultSession &session, const Clock &clock, const RandomSource &random, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_clock(clock)
    , m_random(random)
{
}

int VaultAccess::vaultCount() const
{
    return int(m_session.store()->listVaultIDs().size());
}

QCoro::Task<std::expected<void, VaultAccess::Error>> VaultAccess::setup(QString realPassword, QString decoyPassword,
                                                                        QList<VaultEntry> decoyEntries)
{
    const WipeWhenDone wipeReal(realPassword);
    const WipeWhenDone wipeDecoy(decoyPassword);
    if (!PasswordRules::isLongEnough(realPassword) || !PasswordRules::isLongEnough(decoyPassword))
        co_return std::unexpected(UnlockError::passwordTooShort);
    if (PasswordRules::equivalent(realPassword, decoyPassword))
        co_return std::unexpected(UnlockError::setupPasswordsIdentical);

    QPointer<VaultAccess> self(this);
    // One after the other: the real vault always starts empty.
    auto realFuture
        = startCreate(derivationPool(), std::move(realPassword), {}, m_session.deviceName(), m_random, m_clock.now());
    auto realTask = takeWhenFinished(std::move(realFuture));
    auto real = co_await realTask;
    if (!self)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (!real)
        co_return std::unexpected(real.error());
    auto decoyFuture = startCreate(derivationPool(), std::move(decoyPassword), std::move(decoyEntries),
                                   m_session.deviceName(), m_random, m_clock.now());
    auto decoyTask = takeWhenFinished(std::move(decoyFuture));
    auto decoy = co_await decoyTask;
    if (!self)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (!decoy)
        co_return std::unexpected(decoy.error());

    // The real vault keeps the decoy alive; the decoy holds nothing of the real vault. Written in identifier
    // order, so that the order of the two files' times says nothing of which is which.
    real->payload.linkedVaults.append({decoy->vaultID, decoy->vaultKey});
    auto placeholder = VaultWrites::placeholderLink(m_random);
    if (!placeholder)
        co_return std::unexpected(CryptoError {CryptoError::Code::randomSourceFailed, 0, 0});
    decoy->payload.linkedVaults.append(std::move(*placeholder));
    std::array<const UnlockedVault *, 2> written {&*real, &*decoy};
    if (VaultWrites::sortsBefore(decoy->vaultID, real->vaultID))
        std::swap(written[0], written[1]);
    VaultStore &store = *m_session.store();
    for (const UnlockedVault *vault : written) {
        auto sealed = vault->seal(m_random);
        if (!sealed)
            co_return std::unexpected(sealed.error());
        const auto writeLock = store.lockForWriting(vault->vaultID);
        if (auto written = VaultWrites::markDirtyThenSave(store, *sealed); !written)
            co_return std::unexpected(written.error());
    }

    // Neither vault is opened: the user unlocks with a password next.
    m_session.closeForNewVaults();
    co_return {};
}

QCoro::Task<std::expected<void, VaultAccess::UnlockError>> VaultAccess::unlock(QString password)
{
    const WipeWhenDone wipePassword(password);
    const QList<QUuid> vaultIDs = m_session.store()->listVaultIDs();
    if (vaultIDs.isEmpty())
        co_return std::unexpected(UnlockError::noVaults);

    // Every vault costs one full derivation, started together and awaited together.
    const QList<QFuture<UnlockAttempt>> attempts = startUnlockAttempts(m_session.store(), vaultIDs, password);

    QPointer<VaultAccess> self(this);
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
    m_session.open(std::move(*opened));
    co_return {};
}

QCoro::Task<std::expected<void, VaultAccess::Error>> VaultAccess::changeMasterPassword(QString newPassword)
{
    const WipeWhenDone wipePassword(newPassword);
    const UnlockedVault *open = m_session.openVault();
    if (!open)
        co_return {};
    if (!PasswordRules::isLongEnough(newPassword))
        co_return std::unexpected(UnlockError::passwordTooShort);

    // The re-wrap and one attempt per other vault derive side by side, with room for all of them.
    QList<QUuid> others = m_session.store()->listVaultIDs();
    others.removeAll(open->vaultID);
    QThreadPool &pool = derivationPool();
    pool.setMaxThreadCount(std::max(pool.maxThreadCount(), pool.activeThreadCount() + int(others.size()) + 1));
    QList<QFuture<bool>> checks;
    checks.reserve(others.size());
    for (const QUuid &vaultID : std::as_const(others))
        checks.append(startOpensCheck(pool, m_session.store(), vaultID, newPassword));
    // Only the wrapping fields of the re-wrapped blob are used, so the entries stay on this thread.
    auto future = startRewrap(pool, UnlockedVault {open->vaultID, open->vaultKey, {}, open->blob},
                              std::move(newPassword), m_random);
    const quint64 generation = m_session.generation();
    QPointer<VaultAccess> self(this);
    auto waiting = takeWhenFinished(std::move(future));
    auto rewrapped = co_await waiting;
    bool opensAnother = false;
    for (const QFuture<bool> &check : std::as_const(checks)) {
        auto checking = takeWhenFinished(check);
        opensAnother = co_await checking || opensAnother;
    }
    // Locked, or another vault opened, meanwhile: the result must neither reopen a vault nor touch
    // another one.
    if (!self || !m_session.openVault() || m_session.generation() != generation)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (opensAnother)
        co_return std::unexpected(UnlockError::passwordUnavailable);
    if (!rewrapped)
        co_return std::unexpected(rewrapped.error());

    co_return m_session.applyNewWrapping(*rewrapped);
}

QCoro::Task<std::expected<void, VaultAccess::Error>> VaultAccess::linkVault(QString otherPassword)
{
    const WipeWhenDone wipePassword(otherPassword);
    if (!m_session.openVault())
        co_return {};
    if (!PasswordRules::isLongEnough(otherPassword))
        co_return std::unexpected(UnlockError::passwordTooShort);

    // As in unlock(): every vault, the open one included, costs one derivation, all started together and all
    // awaited, so that the time taken says nothing of which vault the password opens.
    const QList<QUuid> vaultIDs = m_session.store()->listVaultIDs();
    const QList<QFuture<UnlockAttempt>> attempts = startUnlockAttempts(m_session.store(), vaultIDs, otherPassword);
    const quint64 generation = m_session.generation();
    QPointer<VaultAccess> self(this);
    std::optional<UnlockedVault> found;
    int foundOrder = -1;
    bool opensOpenVault = false;
    for (const QFuture<UnlockAttempt> &future : attempts) {
        auto waiting = takeWhenFinished(future);
        UnlockAttempt attempt = co_await waiting;
        if (attempt.vault && self && m_session.openVault()
            && attempt.vault->vaultID == m_session.openVault()->vaultID) {
            opensOpenVault = true;
            continue;
        }
        if (attempt.vault && attempt.finishOrder > foundOrder) {
            found = std::move(attempt.vault);
            foundOrder = attempt.finishOrder;
        }
    }
    if (!self || !m_session.openVault() || m_session.generation() != generation)
        co_return std::unexpected(UnlockError::vaultChanged);
    if (opensOpenVault)
        co_return std::unexpected(UnlockError::linkToOpenVault);
    if (!found)
        co_return std::unexpected(UnlockError::wrongPassword);
    const QUuid openID = m_session.openVault()->vaultID;
    const QList<LinkedVault> &foundLinks = found->payload.linkedVaults;
    if (std::any_of(foundLinks.cbegin(), foundLinks.cend(),
                    [&](const LinkedVault &link) { return link.vaultID == openID; }))
        co_return std::unexpected(UnlockError::linkRefused);
    co_return m_session.addLinkedVault({found->vaultID, found->vaultKey});
}
