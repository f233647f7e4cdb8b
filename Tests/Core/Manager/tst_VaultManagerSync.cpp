/*
 * Runs VaultManager::syncNow() against a fake HTTPS server, with two vaults of different passwords
 * in one store. Before each test init() builds a new server, folder, pair of vaults and locked
 * manager. A test stages the other device's work by putting a changed copy into a vault's server
 * slot, starts a run, and reads the outcome from the manager's status and entries or from the
 * vault file. Hooks and held requests on the server produce failures and a run that stays in
 * progress.
 */
#include "Await.h"
#include "FakeVaultServer.h"
#include "ManagerFixture.h"
#include "Sync/SyncEngine.h"
#include "TestEntries.h"

#include <algorithm>

#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace ManagerFixture;
using Response = TestHttpsServer::Response;

namespace {
const QString password = QStringLiteral("correct horse");
const QString otherPassword = QStringLiteral("battery staple");
// Says that some vaults must be unlocked before they can be merged. It is compared word for word
// with the manager's message.
const QString needsUnlock = QStringLiteral("有保险库需要解锁后才能合并");

// Sorted, so the comparisons do not depend on the order in which a merge leaves the entries.
QStringList titles(const QList<VaultEntry> &entries)
{
    QStringList result;
    for (const VaultEntry &entry : entries)
        result.append(entry.title);
    result.sort();
    return result;
}

// Plays another device saving the vault: same ID and key, so the real vault's key opens the
// result, but one revision further. `entries` replaces the whole list, so a caller who wants to
// keep the old ones passes them too. The result of seal() is dereferenced unchecked.
QByteArray changedCopy(const VaultCrypto::UnlockedVault &vault, const QList<VaultEntry> &entries)
{
    VaultCrypto::UnlockedVault other {vault.vaultID, vault.vaultKey, vault.payload, vault.blob};
    other.payload.entries = entries;
    ++other.payload.revision;
    return VaultCrypto::encode(*other.seal());
}

// Remembers which threads asked it for the time.
class ThreadRecordingClock : public FixedClock
{
public:
    // Can be called from the sync thread and the test's thread, hence the lock; as now() is const,
    // the mutex and the set are mutable.
    Timestamp now() const override
    {
        const QMutexLocker locker(&m_mutex);
        m_threads.insert(QThread::currentThread());
        return FixedClock::now();
    }
    QSet<QThread *> threads() const
    {
        // Returns a copy made under the lock, which the caller can walk through while now() goes
        // on inserting.
        const QMutexLocker locker(&m_mutex);
        return m_threads;
    }

private:
    mutable QMutex m_mutex;
    mutable QSet<QThread *> m_threads;
};
} // namespace

class tst_VaultManagerSync : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function, and a failed QVERIFY here skips that test.
    // Nothing is unlocked, so a test that needs an open vault unlocks it itself.
    void init()
    {
        m_server = std::make_unique<FakeVaultServer>();
        QVERIFY(m_server->start());
        m_folder = std::make_unique<Folder>();
        m_first = writeQuickVault(*m_folder->store, password, {TestEntries::make(QStringLiteral("a"))});
        m_second = writeQuickVault(*m_folder->store, otherPassword, {TestEntries::make(QStringLiteral("x"))});
        m_manager = makeManager(m_folder->store, QStringLiteral("This Mac"), m_biometrics, m_clock);
    }

    void withoutAClientNothingChanges()
    {
        QSignalSpy changes(m_manager.get(), &VaultManager::syncInProgressChanged);
        // Without a client the run ends before it starts: no progress signal, and no sync time
        // recorded.
        QCOMPARE(await(m_manager->syncNow(std::nullopt)), false);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m_manager->lastSyncAt(), std::nullopt);
    }

    void lockedVaultsFastForwardOrNeedUnlock()
    {
        // The first vault is clean and newer on the server; the second is dirty and changed there too.
        m_server->setSlot(SyncEngine::slotOf(m_first.vaultID), 3,
                          changedCopy(m_first, {TestEntries::make(QStringLiteral("b"))}));
        m_server->setSlot(SyncEngine::slotOf(m_second.vaultID), 3, changedCopy(m_second, {}));
        QVERIFY(m_folder->store->saveSyncState({1, true, 0}, m_second.vaultID));
        // The dirty state was saved straight to the store, past the manager, so the manager's own
        // flag has to be set by hand to match.
        m_manager->session().setNeedsSyncPush(true);

        QCOMPARE(await(m_manager->syncNow(m_server->client())), false);
        QCOMPARE(m_manager->syncMessage(), std::optional(needsUnlock));
        // The time is recorded although the run returned false: a run that got through but left
        // something undone still counts as a sync.
        QCOMPARE(m_manager->lastSyncAt(), std::optional(m_clock.now()));
        QCOMPARE(m_manager->needsSyncPush(), false);
        QCOMPARE(m_manager->syncInProgress(), false);
        // No vault is open, so the fast-forward shows in the file alone; it is opened with its
        // password below to see the new entry "b".
        QCOMPARE(m_manager->entries().size(), 0);
        QCOMPARE(titles(openFile(*m_folder->store, m_first.vaultID, password)->payload.entries),
                 QStringList {QStringLiteral("b")});

        // Once it is open, the second vault merges, and the next run is clean.
        QVERIFY(await(m_manager->unlock(otherPassword)));
        QCOMPARE(await(m_manager->syncNow(m_server->client())), true);
        QCOMPARE(m_manager->syncMessage(), std::nullopt);
    }

    void theOpenVaultShowsWhatTheRunBrought()
    {
        QVERIFY(await(m_manager->unlock(password)));
        m_server->setSlot(
            SyncEngine::slotOf(m_first.vaultID), 3,
            changedCopy(m_first, m_first.payload.entries + QList {TestEntries::make(QStringLiteral("c"))}));
        // The local edit makes both sides differ, so the run has to merge: "c" comes from the
        // server, "mine" from here, and "a" is in both.
        QVERIFY(m_manager->addEntry(TestEntries::make(QStringLiteral("mine"))));
        QCOMPARE(await(m_manager->syncNow(m_server->client())), true);
        QCOMPARE(titles(m_manager->entries()),
                 (QStringList {QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("mine")}));
    }

    void theMergeRunsOffTheCallersThread()
    {
        ThreadRecordingClock clock;
        // A manager of its own, as the one from init() already has the plain clock. The recording
        // clock is declared first so that it outlives the manager.
        VaultManager manager(m_folder->store, QStringLiteral("This Mac"), m_biometrics, clock);
        QVERIFY(await(manager.unlock(password)));
        QVERIFY(manager.addEntry(TestEntries::make(QStringLiteral("mine"))));
        // This copy lacks "a", yet the result below still has it: an entry missing on the server's
        // side is not taken as deleted.
        m_server->setSlot(SyncEngine::slotOf(m_first.vaultID), 3,
                          changedCopy(m_first, {TestEntries::make(QStringLiteral("theirs"))}));

        QCOMPARE(await(manager.syncNow(m_server->client())), true);
        // The merge stamps its payload with the time; that happened on the sync thread.
        const QSet<QThread *> threads = clock.threads();
        // One foreign thread is enough, since the test's own thread may ask for the time as well.
        // The pointers are compared, never dereferenced.
        QVERIFY(std::any_of(threads.begin(), threads.end(),
                            [](QThread *thread) { return thread != QThread::currentThread(); }));
        QCOMPARE(titles(manager.entries()),
                 (QStringList {QStringLiteral("a"), QStringLiteral("mine"), QStringLiteral("theirs")}));
    }

    void eachDistinctFailureIsShownOnce()
    {
        // Both vaults fail alike: one line, which does not tell how many vaults there are.
        m_server->setHook([](const FakeVaultServer::Request &, FakeVaultServer &) -> std::optional<Response> {
            return Response::json(401, "{}");
        });
        QCOMPARE(await(m_manager->syncNow(m_server->client())), false);
        QCOMPARE(m_manager->syncMessage(), std::optional(QStringLiteral("服务器拒绝了 Token")));
        QCOMPARE(m_manager->lastSyncAt(), std::optional(m_clock.now()));

        // Different failures are joined.
        const QByteArray firstSlot = SyncEngine::slotOf(m_first.vaultID).toUtf8();
        // The slot name in the request path tells the vaults apart: 401 for the first, 500 for
        // whatever else is asked. It is captured by value because the hook runs later, when
        // requests arrive.
        m_server->setHook(
            [firstSlot](const FakeVaultServer::Request &request, FakeVaultServer &) -> std::optional<Response> {
                return Response::json(request.target.contains(firstSlot) ? 401 : 500, "{}");
            });
        QCOMPARE(await(m_manager->syncNow(m_server->client())), false);
        // The order of the joined messages is left open, so they are split at the full-width
        // semicolon and compared as sets. With no message at all, value_or() makes the comparison
        // fail instead of dereferencing an empty optional.
        const QStringList parts = m_manager->syncMessage().value_or(QString()).split(QStringLiteral("；"));
        QCOMPARE(QSet<QString>(parts.begin(), parts.end()),
                 (QSet<QString> {QStringLiteral("服务器拒绝了 Token"), QStringLiteral("服务器错误（500）")}));
    }

    void aSecondRunIsRefused()
    {
        // A leftover message, so the last check can show that a successful run clears it.
        m_manager->syncStatus().setSyncMessage(QStringLiteral("old"));
        m_server->holdNext("GET");
        auto first = m_manager->syncNow(m_server->client());
        // Spins the event loop until the server holds the GET, so the first run is certainly under
        // way when the second is tried.
        QTRY_COMPARE(m_server->http().heldCount(), 1);
        QCOMPARE(m_manager->syncInProgress(), true);
        QCOMPARE(await(m_manager->syncNow(m_server->client())), false);
        QCOMPARE(m_manager->syncInProgress(), true);
        // The refused call returned false but neither ended the progress of the first run nor
        // recorded a sync time.
        QCOMPARE(m_manager->lastSyncAt(), std::nullopt);
        // Has to come before the await: the first run cannot finish while its request is held.
        m_server->http().releaseHeld();
        QCOMPARE(await(std::move(first)), true);
        QCOMPARE(m_manager->syncInProgress(), false);
        QCOMPARE(m_manager->syncMessage(), std::nullopt);
    }

private:
    std::unique_ptr<FakeVaultServer> m_server;
    std::unique_ptr<Folder> m_folder;
    VaultCrypto::UnlockedVault m_first;
    VaultCrypto::UnlockedVault m_second;
    // Clock and biometrics are handed to the manager and therefore stand before it, so that they
    // are destroyed after it.
    FixedClock m_clock;
    FixedBiometrics m_biometrics {false};
    std::unique_ptr<VaultManager> m_manager;
};

QTEST_GUILESS_MAIN(tst_VaultManagerSync)
#include "tst_VaultManagerSync.moc"
