// Devices that share a vault through the real vellumor-server, each with its own folder and manager.
#include "SyncDevices.h"
#include "TestEntries.h"

#include <QTest>

namespace {
// Compared word for word with the manager's syncMessage(), so a change to that message's wording
// must be made here too.
const QString needsUnlock = QStringLiteral("有保险库需要解锁后才能合并");

// Returns a copy of the first entry with this title. Deleted entries are not filtered out, so a
// test must keep the titles it looks up unique.
VaultEntry entryTitled(const VaultManager &manager, const QString &title)
{
    for (const VaultEntry &entry : manager.entries()) {
        if (entry.title == title)
            return entry;
    }
    // qFatal ends the whole test program, which is why no return follows the loop.
    qFatal("no entry titled %s", qPrintable(title));
}
} // namespace

// The test functions share one running server, while each builds its own SyncDevices, so no device
// carries state from one test to the next.
class tst_SyncEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void firstPushThenTheSecondDeviceFastForwards()
    {
        SyncDevices devices(2);
        QVERIFY(await(devices.unlockAll()));
        QVERIFY(devices[0].addEntry(TestEntries::make(QStringLiteral("mail"))));

        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));
        // The second device shows the entry without a new unlock, and its copy is the server's.
        QCOMPARE(visibleTitles(devices[1]), QStringList {QStringLiteral("mail")});
        // Comparing bytes is stricter than comparing entries: a file with the same entries but
        // written anew with other bytes would fail here.
        QCOMPARE(ManagerFixture::fileBytes(devices.device(1).folder.store->vaultFilePath(devices.vaultID())),
                 ManagerFixture::fileBytes(devices.device(0).folder.store->vaultFilePath(devices.vaultID())));
        QCOMPARE(devices.device(1).folder.store->loadSyncState(devices.vaultID()).dirty, false);
    }

    void editsOfDifferentEntriesConvergeToTheUnion()
    {
        SyncDevices devices(2, {TestEntries::make(QStringLiteral("shared"))});
        QVERIFY(await(devices.unlockAll()));
        // Both devices sync before they diverge, so the edits below start from the same state.
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));

        QVERIFY(devices[0].addEntry(TestEntries::make(QStringLiteral("first"))));
        QVERIFY(devices[1].addEntry(TestEntries::make(QStringLiteral("second"))));
        // Device 0 uploads "first", device 1 merges it with "second" and pushes the union, and
        // device 0 needs its second turn to receive "second".
        for (int index : {0, 1, 0})
            QVERIFY(await(devices[index].syncNow(m_server.client())));

        // QCOMPARE also checks the order, so the titles stand alphabetically here although
        // "shared" was written first.
        const QStringList all {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("shared")};
        QCOMPARE(visibleTitles(devices[0]), all);
        QCOMPARE(visibleTitles(devices[1]), all);
    }

    // Two devices change the same entry at different times; whichever syncs first, the later change
    // is what both end up with.
    void theLaterChangeOfOneEntryWins_data()
    {
        QTest::addColumn<QString>("firstChange");
        QTest::addColumn<QString>("secondChange");
        // A zero-based device index, while the titles count from one: "by 2" is the change made by
        // index 1.
        QTest::addColumn<int>("firstToSync");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("later edit, synced first") << "edit"
                                                  << "edit" << 1 << QStringList {QStringLiteral("by 2")};
        QTest::newRow("later edit, synced last") << "edit"
                                                 << "edit" << 0 << QStringList {QStringLiteral("by 2")};
        QTest::newRow("deletion after an edit") << "edit"
                                                << "delete" << 0 << QStringList {};
        QTest::newRow("deletion after an edit, synced first") << "edit"
                                                              << "delete" << 1 << QStringList {};
        // Device 1 has not seen the deletion when it edits, so it still finds the entry; its edit
        // is 100 seconds later and must outlive the tombstone.
        QTest::newRow("edit after a deletion brings it back") << "delete"
                                                              << "edit" << 0 << QStringList {QStringLiteral("by 2")};
    }

    void theLaterChangeOfOneEntryWins()
    {
        QFETCH(QString, firstChange);
        QFETCH(QString, secondChange);
        QFETCH(int, firstToSync);
        QFETCH(QStringList, expected);

        SyncDevices devices(2, {TestEntries::make(QStringLiteral("original"))});
        QVERIFY(await(devices.unlockAll()));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));

        // Sets the clock first, so that the change is stamped with the given time. Looking up
        // "original" works for both devices because neither syncs between the two changes. Success
        // is returned rather than checked here, since QVERIFY would leave only the lambda.
        const auto change = [&](int index, const QString &kind, double at) {
            devices.clock.set(at);
            VaultEntry entry = entryTitled(devices[index], QStringLiteral("original"));
            if (kind == QStringLiteral("delete"))
                return devices[index].deleteEntry(entry.id).has_value();
            entry.title = QStringLiteral("by %1").arg(index + 1);
            return devices[index].updateEntry(entry).has_value();
        };
        QVERIFY(change(0, firstChange, 1'760'000'000));
        QVERIFY(change(1, secondChange, 1'760'000'100));

        // With firstToSync 1 this gives 0, so the syncs run 1, 0, 1: the first device goes again
        // to pick up what the other one pushed.
        const int other = 1 - firstToSync;
        for (int index : {firstToSync, other, firstToSync})
            QVERIFY(await(devices[index].syncNow(m_server.client())));
        QCOMPARE(visibleTitles(devices[0]), expected);
        QCOMPARE(visibleTitles(devices[1]), expected);
    }

    // The tombstone and the copy it deleted tie on time and content; a device that kept its own copy on a tie
    // would merge and push it back each time, so the two devices would trade copies and never agree.
    void anEntryDeletedInTheSecondItWasWrittenConverges()
    {
        SyncDevices devices(2);
        QVERIFY(await(devices.unlockAll()));
        // The clock is not moved again in this test, so the entry and its deletion carry the same
        // time.
        devices.clock.set(1'760'000'000);
        QVERIFY(devices[0].addEntry(TestEntries::make(QStringLiteral("brief"))));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));
        QCOMPARE(visibleTitles(devices[1]), QStringList {QStringLiteral("brief")});

        QVERIFY(devices[0].deleteEntry(entryTitled(devices[0], QStringLiteral("brief")).id));
        // The second round matters: if device 1 pushed its own copy back, device 0 would take it
        // up on the third sync and the comparisons below would show it.
        for (int index : {0, 1, 0, 1})
            QVERIFY(await(devices[index].syncNow(m_server.client())));
        QCOMPARE(visibleTitles(devices[0]), QStringList {});
        QCOMPARE(visibleTitles(devices[1]), QStringList {});
        // Empty title lists alone would not prove agreement, as both devices could hide the entry
        // yet store different versions of it.
        QCOMPARE(devices.fileEntries(0), devices.fileEntries(1));
    }

    void aLockedChangedVaultWaitsForItsUnlock()
    {
        SyncDevices devices(2);
        QVERIFY(await(devices.unlockAll()));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));

        // The entry is added before locking, so device 1 holds an unsynced change that it cannot
        // merge with "online" until it is unlocked.
        QVERIFY(devices[1].addEntry(TestEntries::make(QStringLiteral("offline"))));
        devices[1].lock();
        QVERIFY(devices[0].addEntry(TestEntries::make(QStringLiteral("online"))));
        QVERIFY(await(devices[0].syncNow(m_server.client())));

        QCOMPARE(await(devices[1].syncNow(m_server.client())), false);
        QCOMPARE(devices[1].syncMessage(), std::optional(needsUnlock));
        // The refused sync must leave the vault marked as changed, or "offline" would not be
        // pushed after the unlock.
        QCOMPARE(devices.device(1).folder.store->loadSyncState(devices.vaultID()).dirty, true);

        QVERIFY(await(devices[1].unlock(SyncDevices::password.toString())));
        // Device 1 goes first to merge and push both entries; device 0 has already uploaded
        // "online" and only needs to fetch the result.
        QVERIFY(await(devices[1].syncNow(m_server.client())));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        const QStringList both {QStringLiteral("offline"), QStringLiteral("online")};
        QCOMPARE(visibleTitles(devices[0]), both);
        QCOMPARE(visibleTitles(devices[1]), both);
    }

private:
    RealSyncServer m_server {QStringLiteral(VELLUMOR_SERVER_BINARY)};
};

// The tests run without a GUI application. The moc file has to be included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_SyncEndToEnd)
#include "tst_SyncEndToEnd.moc"
