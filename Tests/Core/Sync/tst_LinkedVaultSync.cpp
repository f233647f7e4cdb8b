#include "Await.h"
#include "FakeVaultServer.h"
#include "ManagerFixture.h"
#include "Sync/SyncEngine.h"
#include "TestEntries.h"

#include <QTest>

#include <algorithm>

using namespace ManagerFixture;
using Outcome = SyncEngine::VaultSyncOutcome;

namespace {
const QString realPassword = QStringLiteral("correct horse");
const QString decoyPassword = QStringLiteral("battery staple");

std::optional<Outcome> outcomeOf(const VaultManager &manager, const QUuid &vaultID)
{
    const auto found = manager.lastSyncResults().find(vaultID);
    if (found == manager.lastSyncResults().end() || !found->second)
        return std::nullopt;
    return *found->second;
}

QStringList titles(const QList<VaultEntry> &entries)
{
    QStringList result;
    for (const VaultEntry &entry : entries)
        result.append(entry.title);
    result.sort();
    return result;
}
} // namespace

// Two devices share a real vault that carries the decoy's key. Whatever the real vault does on the server, the
// decoy's slot does alike, while the decoy's entries never change.
class tst_LinkedVaultSync : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_server = std::make_unique<FakeVaultServer>();
        QVERIFY(m_server->start());
        m_first = std::make_unique<Folder>();
        m_pair = writeLinkedPair(*m_first->store, realPassword, decoyPassword, {TestEntries::make(QStringLiteral("a"))},
                                 {TestEntries::make(QStringLiteral("sample"))});
        // Both vaults reach the server, and the second device starts from the synced folder.
        VaultManager initial(m_first->store, QStringLiteral("First Mac"), m_biometrics, m_clock);
        QVERIFY(await(initial.syncNow(m_server->client())));
        m_second = std::make_unique<Folder>();
        m_second->copyFrom(m_first->path());
        m_firstDevice = makeManager(m_first->store, QStringLiteral("First Mac"), m_biometrics, m_clock);
        m_secondDevice = makeManager(m_second->store, QStringLiteral("Second Mac"), m_biometrics, m_clock);
    }

    void bothSlotsMoveTogether()
    {
        const QString realSlot = SyncEngine::slotOf(m_pair.carrier.vaultID);
        const QString decoySlot = SyncEngine::slotOf(m_pair.linked.vaultID);
        const auto realBefore = m_server->slot(realSlot);
        const auto decoyBefore = m_server->slot(decoySlot);
        QVERIFY(realBefore && decoyBefore);

        // An edit and a sync on the first device push both slots.
        QVERIFY(await(m_firstDevice->unlock(realPassword)));
        QVERIFY(m_firstDevice->addEntry(TestEntries::make(QStringLiteral("b"))));
        QVERIFY(await(m_firstDevice->syncNow(m_server->client())));
        QCOMPARE(outcomeOf(*m_firstDevice, m_pair.carrier.vaultID), std::optional(Outcome::pushed));
        QCOMPARE(outcomeOf(*m_firstDevice, m_pair.linked.vaultID), std::optional(Outcome::pushed));
        QVERIFY(m_server->slot(realSlot)->revision != realBefore->revision);
        QVERIFY(m_server->slot(decoySlot)->revision != decoyBefore->revision);
        QVERIFY(m_server->slot(decoySlot)->blob != decoyBefore->blob);

        // A locked second device takes both over.
        QVERIFY(await(m_secondDevice->syncNow(m_server->client())));
        QCOMPARE(outcomeOf(*m_secondDevice, m_pair.carrier.vaultID), std::optional(Outcome::fastForwarded));
        QCOMPARE(outcomeOf(*m_secondDevice, m_pair.linked.vaultID), std::optional(Outcome::fastForwarded));
        QCOMPARE(m_second->store->listVersions(m_pair.carrier.vaultID).size(),
                 m_second->store->listVersions(m_pair.linked.vaultID).size());
        QCOMPARE(titles(openFile(*m_second->store, m_pair.linked.vaultID, decoyPassword)->payload.entries),
                 QStringList {QStringLiteral("sample")});
    }

    // Both devices changed the real vault: with it open, the real vault merges and so does the decoy, whose key
    // the real vault carries; locked, both need an unlock, and the status is still one line.
    void concurrentEditsMergeBothOrWaitForBoth()
    {
        QVERIFY(await(m_firstDevice->unlock(realPassword)));
        QVERIFY(m_firstDevice->addEntry(TestEntries::make(QStringLiteral("first"))));
        QVERIFY(await(m_firstDevice->syncNow(m_server->client())));

        QVERIFY(await(m_secondDevice->unlock(realPassword)));
        QVERIFY(m_secondDevice->addEntry(TestEntries::make(QStringLiteral("second"))));
        m_secondDevice->lock();
        QCOMPARE(await(m_secondDevice->syncNow(m_server->client())), false);
        QCOMPARE(outcomeOf(*m_secondDevice, m_pair.carrier.vaultID), std::optional(Outcome::conflictNeedsUnlock));
        QCOMPARE(outcomeOf(*m_secondDevice, m_pair.linked.vaultID), std::optional(Outcome::conflictNeedsUnlock));
        QCOMPARE(m_secondDevice->syncMessage(), std::optional(QStringLiteral("有保险库需要解锁后才能合并")));

        QVERIFY(await(m_secondDevice->unlock(realPassword)));
        QVERIFY(await(m_secondDevice->syncNow(m_server->client())));
        QCOMPARE(outcomeOf(*m_secondDevice, m_pair.carrier.vaultID), std::optional(Outcome::merged));
        QCOMPARE(outcomeOf(*m_secondDevice, m_pair.linked.vaultID), std::optional(Outcome::merged));
        QCOMPARE(titles(m_secondDevice->entries()),
                 (QStringList {QStringLiteral("a"), QStringLiteral("first"), QStringLiteral("second")}));
        const auto decoy = openFile(*m_second->store, m_pair.linked.vaultID, decoyPassword);
        QVERIFY(decoy);
        QCOMPARE(titles(decoy->payload.entries), QStringList {QStringLiteral("sample")});
        // Nothing of the real vault in the decoy: at most placeholder links, to no vault of the folder.
        QVERIFY(std::none_of(decoy->payload.linkedVaults.cbegin(), decoy->payload.linkedVaults.cend(),
                             [&](const LinkedVault &link) { return m_second->store->blobExists(link.vaultID); }));
        // The merged real vault still carries the link.
        QCOMPARE(m_secondDevice->session().openVault()->payload.linkedVaults.size(), 1);
    }

    // Under duress the decoy is open on the second device while the first has changed the real vault: the real
    // vault's file, written again only to move with the decoy, takes the server's copy without an unlock, and
    // nothing on screen speaks of another vault.
    void theRealVaultFollowsTheServerWhileTheDecoyIsOpen()
    {
        QVERIFY(await(m_firstDevice->unlock(realPassword)));
        QVERIFY(m_firstDevice->addEntry(TestEntries::make(QStringLiteral("b"))));
        QVERIFY(await(m_firstDevice->syncNow(m_server->client())));

        QVERIFY(await(m_secondDevice->unlock(decoyPassword)));
        QVERIFY(m_secondDevice->addEntry(TestEntries::make(QStringLiteral("duress"))));
        QVERIFY(m_second->store->loadSyncState(m_pair.carrier.vaultID).dirty);
        QVERIFY(await(m_secondDevice->syncNow(m_server->client())));
        QCOMPARE(outcomeOf(*m_secondDevice, m_pair.carrier.vaultID), std::optional(Outcome::fastForwarded));
        QCOMPARE(m_secondDevice->syncMessage(), std::nullopt);
        QCOMPARE(*m_second->store->loadRaw(m_pair.carrier.vaultID),
                 m_server->slot(SyncEngine::slotOf(m_pair.carrier.vaultID))->blob);

        // A real edit after the rewrite is unsent again and must not be replaced by a server copy.
        m_secondDevice->lock();
        QVERIFY(await(m_secondDevice->unlock(realPassword)));
        QCOMPARE(titles(m_secondDevice->entries()), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(m_secondDevice->addEntry(TestEntries::make(QStringLiteral("c"))));
        QVERIFY(!m_second->store->loadSyncState(m_pair.carrier.vaultID).rewrittenUnchanged);
    }

    // A change written without the decoy alongside (by a build that did not seal it afresh) still moves both
    // slots in the next run made with the real vault open.
    void aChangeWithoutTheDecoyCatchesUpAtTheNextSync()
    {
        QVERIFY(await(m_firstDevice->unlock(realPassword)));
        QVERIFY(m_first->store->saveSyncState(
            {m_first->store->loadSyncState(m_pair.carrier.vaultID).lastSyncedServerRevision, true, 0},
            m_pair.carrier.vaultID));
        QVERIFY(await(m_firstDevice->syncNow(m_server->client())));
        QCOMPARE(outcomeOf(*m_firstDevice, m_pair.carrier.vaultID), std::optional(Outcome::pushed));
        QCOMPARE(outcomeOf(*m_firstDevice, m_pair.linked.vaultID), std::optional(Outcome::pushed));
    }

private:
    std::unique_ptr<FakeVaultServer> m_server;
    std::unique_ptr<Folder> m_first;
    std::unique_ptr<Folder> m_second;
    LinkedPair m_pair;
    FixedClock m_clock;
    FixedBiometrics m_biometrics {false};
    std::unique_ptr<VaultManager> m_firstDevice;
    std::unique_ptr<VaultManager> m_secondDevice;
};

QTEST_GUILESS_MAIN(tst_LinkedVaultSync)
#include "tst_LinkedVaultSync.moc"
