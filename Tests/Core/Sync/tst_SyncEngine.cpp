/*
 * Drives the sync engine against an in-process fake vault server and checks three things after a
 * run: the reported outcome, the vault file with its sync state, and the blob in the server's
 * slot. A Device supplies the local side and can seal further payloads under its own key, which is
 * how a test plays a second device. Most cases are set up by placing a revision in the slot,
 * recording a revision in the local state, and then editing so that the state turns dirty. That
 * order matters, because setState overwrites the dirty flag that edit sets.
 */
#include "Await.h"
#include "FakeVaultServer.h"
#include "ManagerFixture.h"
#include "Sync/SyncEngine.h"
#include "TestEntries.h"

#include <QTest>

#include <array>

using namespace ManagerFixture;
using Outcome = SyncEngine::VaultSyncOutcome;
using EngineError = SyncEngine::EngineError;
using Response = TestHttpsServer::Response;

namespace {

const QString password = QStringLiteral("correct horse");
// Deletion times in the tombstone test are counted back from this value, and the engine gets the
// same value through m_clock, so the ages hold on whatever day the test runs.
constexpr double now = 1'750'000'000;

// Sorting makes the comparison independent of the order a merge leaves the entries in. A tombstone
// stays in the list with a suffix, so a test can tell an entry that was deleted from one that was
// dropped altogether.
QStringList titles(const QList<VaultEntry> &entries)
{
    QStringList result;
    for (const VaultEntry &entry : entries)
        result.append(entry.deletedAt ? entry.title + QStringLiteral(" (deleted)") : entry.title);
    result.sort();
    return result;
}

// One device: a vault folder holding one vault that this device can open.
struct Device
{
    // The declaration order is needed: members are initialised from top to bottom, vault is
    // written through folder.store, and slot is computed from vault.vaultID.
    Folder folder;
    VaultCrypto::UnlockedVault vault;
    QString slot;

    explicit Device(const QList<VaultEntry> &entries = {})
        : vault(writeQuickVault(*folder.store, password, entries))
        , slot(SyncEngine::slotOf(vault.vaultID))
    {
    }

    // What the manager does on a local change: under the write lock, mark dirty, then replace the file.
    void edit(const VaultEntry &entry)
    {
        // The file is read again because a sync may have replaced it since this device last
        // looked. An edit built on the old copy in memory would silently undo what the sync
        // brought in.
        const auto fresh = openFile(*folder.store, vault.vaultID, password);
        QVERIFY(fresh);
        vault = std::move(*fresh);
        auto &entries = vault.payload.entries;
        const auto found
            = std::find_if(entries.begin(), entries.end(), [&](const VaultEntry &e) { return e.id == entry.id; });
        if (found == entries.end())
            entries.append(entry);
        else
            *found = entry;
        // This is the counter inside the encrypted payload. It is separate from the server
        // revision in SyncState, which an edit leaves as it was.
        ++vault.payload.revision;
        const auto sealed = vault.seal();
        QVERIFY(sealed);
        vault.blob = *sealed;
        // The lock is held to the end of the function, so it covers both the state and the file.
        // Since dirty is saved first, a stop between the two writes leaves at worst a needless
        // sync, whereas the other order could leave an edit that no sync knows about.
        const auto lock = folder.store->lockForWriting(vault.vaultID);
        SyncState state = folder.store->loadSyncState(vault.vaultID);
        state.dirty = true;
        QVERIFY(folder.store->saveSyncState(state, vault.vaultID));
        QVERIFY(folder.store->save(vault.blob));
    }

    void setState(qint64 revision, bool dirty)
    {
        // Replaces the whole state, including a dirty flag set earlier, so a test that needs a
        // dirty vault has to call edit afterwards.
        QVERIFY(folder.store->saveSyncState({revision, dirty, 0}, vault.vaultID));
    }
    SyncState state() const { return folder.store->loadSyncState(vault.vaultID); }
    QByteArray file() const { return fileBytes(folder.store->vaultFilePath(vault.vaultID)); }
    QStringList fileTitles() const
    {
        const auto opened = openFile(*folder.store, vault.vaultID, password);
        return opened ? titles(opened->payload.entries) : QStringList {QStringLiteral("<unreadable>")};
    }
    // A copy of this vault as another device changed it, sealed under the same key.
    QByteArray changedCopy(const QList<VaultEntry> &entries, qint64 payloadRevision) const
    {
        // The ID and the key are taken over, so the device can decrypt the result with its own
        // vaultKey and sees it as the same vault. Only the entries and the payload revision differ
        // from the device's current payload.
        VaultCrypto::UnlockedVault other {vault.vaultID, vault.vaultKey, vault.payload, vault.blob};
        other.payload.entries = entries;
        other.payload.revision = payloadRevision;
        return VaultCrypto::encode(*other.seal());
    }
};

// Opens the blob with the vault key directly, without a password. An empty slot and an undecodable
// blob each give a marker text, so a failed comparison shows which of the two it was.
QStringList serverTitles(const FakeVaultServer &server, const Device &device)
{
    const auto slot = server.slot(device.slot);
    if (!slot)
        return {QStringLiteral("<empty>")};
    const auto blob = VaultCrypto::decode(slot->blob);
    // Both branches need the same expected type, so a blob that fails to decode is turned into a
    // default CryptoError and ends up as unreadable below.
    const auto payload
        = blob ? VaultCrypto::decryptPayload(*blob, device.vault.vaultKey) : std::unexpected(CryptoError {});
    return payload ? titles(payload->entries) : QStringList {QStringLiteral("<unreadable>")};
}

// Turns a result into text so that a failed QCOMPARE prints the actual outcome. The names are
// picked by the enumerator's integer value: their order has to follow the enums, and at() throws
// when an enum has grown past its list.
QString describe(const SyncEngine::VaultResult &result)
{
    if (result)
        return QString::fromLatin1(
            std::array {"upToDate", "pushed", "fastForwarded", "merged", "conflictNeedsUnlock"}.at(int(*result)));
    if (const auto *engine = std::get_if<EngineError>(&result.error()))
        return QString::fromLatin1(
            std::array {"maxRetriesExceeded", "blobCorrupted", "localChangeDuringSync"}.at(int(*engine)));
    if (const auto *client = std::get_if<SyncClient::ClientError>(&result.error()))
        return QStringLiteral("client %1").arg(int(client->code));
    if (const auto *store = std::get_if<StoreError>(&result.error()))
        return QStringLiteral("store %1").arg(int(*store));
    return QStringLiteral("crypto %1").arg(int(std::get<CryptoError>(result.error()).code));
}

} // namespace

class tst_SyncEngine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, so a run starts
    // with empty slots and a push count of zero.
    void init()
    {
        m_server = std::make_unique<FakeVaultServer>();
        QVERIFY(m_server->start());
    }

    void firstPushToAnEmptySlot()
    {
        Device device({TestEntries::make(QStringLiteral("a"))});
        // Without a state file the engine has no recorded revision to start from. The remove also
        // has to succeed, which shows that setting up the device had written one.
        QVERIFY(QFile::remove(device.folder.store->syncStateFilePath(device.vault.vaultID)));
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, std::nullopt))), QStringLiteral("pushed"));
        QCOMPARE(device.state(), (SyncState {1, false, 0}));
        // The push sends the file's own bytes, not a newly sealed copy, so the two are equal byte
        // for byte.
        QCOMPARE(m_server->slot(device.slot)->blob, device.file());
    }

    void secondDeviceFastForwardsAndThenIsUpToDate()
    {
        Device device({TestEntries::make(QStringLiteral("a"))});
        // The server revision is 4 and the payload revision is 3. The state expected below holds
        // 4, so it is the server's number that the device records.
        m_server->setSlot(device.slot, 4, device.changedCopy({TestEntries::make(QStringLiteral("b"))}, 3));
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, std::nullopt))), QStringLiteral("fastForwarded"));
        QCOMPARE(device.state(), (SyncState {4, false, 0}));
        QCOMPARE(device.fileTitles(), QStringList {QStringLiteral("b")});

        // The second run must neither push nor rewrite the file. Sealing again would be visible
        // here as changed bytes.
        const QByteArray file = device.file();
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, std::nullopt))), QStringLiteral("upToDate"));
        QCOMPARE(m_server->pushCount(), 0);
        QCOMPARE(device.file(), file);
    }

    void dirtyAtTheServersRevisionPushesOnIt()
    {
        Device device;
        // Server and device both stand at 4 and only the device has changes, so no merge is
        // needed. The push goes out without a key and lifts the slot to 5.
        m_server->setSlot(device.slot, 4, device.changedCopy({}, 1));
        device.setState(4, false);
        device.edit(TestEntries::make(QStringLiteral("mine")));
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, std::nullopt))), QStringLiteral("pushed"));
        QCOMPARE(m_server->slot(device.slot)->revision, 5);
        QCOMPARE(serverTitles(*m_server, device), QStringList {QStringLiteral("mine")});
        QCOMPARE(device.state(), (SyncState {5, false, 0}));
    }

    void bothChanged_data()
    {
        // The device records revision 4 in both rows. A server at 3 counts as changed just like
        // one at 5, so the engine must test for a different revision, not for a higher one.
        QTest::addColumn<qint64>("serverRevision");
        QTest::addRow("server moved forward") << qint64(5);
        QTest::addRow("server went back") << qint64(3);
    }
    void bothChanged()
    {
        QFETCH(qint64, serverRevision);
        // The fixed ID makes both sides hold the same entry. Their copy is 500 seconds newer, so
        // the merge has to take their title, while the two entries that exist on one side only
        // both survive.
        const VaultEntry shared = TestEntries::make(QStringLiteral("shared"), 1'700'000'000, TestEntries::idNumber(1));
        Device device({shared});
        VaultEntry theirs = shared;
        theirs.title = QStringLiteral("shared, their edit");
        theirs.updatedAt = Timestamp::fromSeconds(1'700'000'500);
        m_server->setSlot(device.slot, serverRevision,
                          device.changedCopy({theirs, TestEntries::make(QStringLiteral("theirs"))}, 6));
        device.setState(4, false);
        device.edit(TestEntries::make(QStringLiteral("mine")));
        // The payload is sealed and saved again without touching the sync state, which edit has
        // already marked dirty.
        device.vault.payload.revision = 7; // the local payload stands at 7
        {
            const auto sealed = device.vault.seal();
            QVERIFY(device.folder.store->save(*sealed));
        }
        const QByteArray fileBefore = device.file();
        const SyncState stateBefore = device.state();

        // Without a key the engine cannot read either payload, so it has to stop before writing
        // anything: file, state and slot stay as they were.
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, std::nullopt))),
                 QStringLiteral("conflictNeedsUnlock"));
        QCOMPARE(device.file(), fileBefore);
        QCOMPARE(device.state(), stateBefore);
        QCOMPARE(m_server->pushCount(), 0);

        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, device.vault.vaultKey))),
                 QStringLiteral("merged"));
        const QStringList expected {QStringLiteral("mine"), QStringLiteral("shared, their edit"),
                                    QStringLiteral("theirs")};
        QCOMPARE(device.fileTitles(), expected);
        QCOMPARE(serverTitles(*m_server, device), expected);
        const auto opened = openFile(*device.folder.store, device.vault.vaultID, password);
        // The local payload stood at 7 and the server's at 6. The merged one gets 8, one more than
        // the higher of the two.
        QCOMPARE(opened->payload.revision, 8);
        QCOMPARE(opened->payload.lastModifiedDevice, QStringLiteral("This Mac"));
        // The merge is pushed on the revision that was fetched, so the rows end at 6 and at 4. In
        // the second row that equals the number the device had recorded before the sync.
        QCOMPARE(m_server->slot(device.slot)->revision, serverRevision + 1);
        QCOMPARE(device.state(), (SyncState {serverRevision + 1, false, 0}));
        const auto pushBody = m_server->http().requests().last().body;
        QVERIFY(pushBody.contains(QByteArray("\"base_revision\":") + QByteArray::number(serverRevision)));
    }

    void mergeDropsTombstonesOlderThanThirtyDays()
    {
        // The two tombstones lie a day on either side of the limit: deleted 31 days ago is
        // dropped, 29 days ago is kept. Both were last edited 40 days ago, so it is the deletion
        // time that decides and not the edit time.
        VaultEntry old = TestEntries::make(QStringLiteral("old"), now - 40 * 86400);
        old.deletedAt = Timestamp::fromSeconds(now - 31 * 86400);
        VaultEntry recent = TestEntries::make(QStringLiteral("recent"), now - 40 * 86400);
        recent.deletedAt = Timestamp::fromSeconds(now - 29 * 86400);
        Device device;
        m_server->setSlot(device.slot, 2, device.changedCopy({old, recent}, 1));
        device.setState(1, false);
        device.edit(TestEntries::make(QStringLiteral("mine")));
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, device.vault.vaultKey))),
                 QStringLiteral("merged"));
        QCOMPARE(device.fileTitles(), (QStringList {QStringLiteral("mine"), QStringLiteral("recent (deleted)")}));
    }

    void retryLimits()
    {
        Device device;
        m_server->setSlot(device.slot, 2, device.changedCopy({TestEntries::make(QStringLiteral("theirs"))}, 1));
        device.setState(1, false);
        device.edit(TestEntries::make(QStringLiteral("mine")));
        const QByteArray file = device.file();
        // The server refuses every push, so the merge path fetches and merges anew until it gives
        // up after three. The merged result must not reach the file before the server has accepted
        // it.
        m_server->setAlwaysConflict(true);
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, device.vault.vaultKey))),
                 QStringLiteral("maxRetriesExceeded"));
        QCOMPARE(m_server->pushCount(), 3);
        QCOMPARE(device.file(), file);
        QCOMPARE(device.state().dirty, true);
    }

    void plainPushWithAnEmptySlotGivesUpAfterTwo()
    {
        // A clean vault is still pushed when the slot is empty. This path stops after two
        // refusals, and the state keeps revision 0.
        Device device;
        m_server->setAlwaysConflict(true);
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, std::nullopt))),
                 QStringLiteral("maxRetriesExceeded"));
        QCOMPARE(m_server->pushCount(), 2);
        QCOMPARE(device.state(), (SyncState {0, false, 0}));
    }

    void pushConflictWithANewRecordTurnsIntoAMerge_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("key given") << true << QStringLiteral("merged");
        QTest::addRow("locked") << false << QStringLiteral("conflictNeedsUnlock");
    }
    void pushConflictWithANewRecordTurnsIntoAMerge()
    {
        QFETCH(bool, withKey);
        QFETCH(QString, outcome);
        Device device;
        // Both sides start at revision 4, so the engine first chooses a plain push. Only the
        // refusal tells it that the other side has changed as well.
        m_server->setSlot(device.slot, 4, device.changedCopy({}, 1));
        device.setState(4, false);
        device.edit(TestEntries::make(QStringLiteral("mine")));
        const QByteArray theirs = device.changedCopy({TestEntries::make(QStringLiteral("theirs"))}, 2);
        // The captured done flag lets the hook act on the first PUT only. If it ran again, it
        // would overwrite the slot during the retry. Returning nullopt leaves the request to the
        // server's normal handling.
        const QString slot = device.slot;
        // Another device pushes just before this one: its push meets revision 5.
        m_server->setHook([slot, theirs, done = false](const FakeVaultServer::Request &request,
                                                       FakeVaultServer &server) mutable -> std::optional<Response> {
            if (request.method == "PUT" && !done) {
                done = true;
                server.setSlot(slot, 5, theirs);
            }
            return std::nullopt;
        });
        auto sync = engine(device);
        const auto key = withKey ? std::optional(device.vault.vaultKey) : std::nullopt;
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, key))), outcome);
        // With the key, the merge is pushed on revision 5 and gives 6. Without it, the other
        // device's blob stays in the slot and the local edit stays marked for a later sync.
        if (withKey) {
            QCOMPARE(serverTitles(*m_server, device), (QStringList {QStringLiteral("mine"), QStringLiteral("theirs")}));
            QCOMPARE(device.state(), (SyncState {6, false, 0}));
        } else {
            QCOMPARE(serverTitles(*m_server, device), QStringList {QStringLiteral("theirs")});
            QCOMPARE(device.state().dirty, true);
        }
    }

    void corruptServerBlobs_data()
    {
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("otherVault");
        QTest::addRow("not JSON, fast-forward") << false << false;
        QTest::addRow("not JSON, merge") << true << false;
        QTest::addRow("another vault, fast-forward") << false << true;
        QTest::addRow("another vault, merge") << true << true;
    }
    void corruptServerBlobs()
    {
        QFETCH(bool, dirty);
        QFETCH(bool, otherVault);
        Device device;
        Device other;
        // The other device's file is a well-formed vault with its own ID and key, so it decodes
        // without trouble and has to be refused for belonging to a different vault.
        m_server->setSlot(device.slot, 3, otherVault ? other.file() : QByteArray("not a vault"));
        device.setState(1, false);
        if (dirty)
            device.edit(TestEntries::make(QStringLiteral("mine")));
        const QByteArray file = device.file();
        const SyncState state = device.state();
        auto sync = engine(device);
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, device.vault.vaultKey))),
                 QStringLiteral("blobCorrupted"));
        QCOMPARE(device.file(), file);
        QCOMPARE(device.state(), state);
    }

    // The server holds back one answer; meanwhile the user edits the vault. The edit must survive the sync and
    // reach the server on the next run.
    void editWhileTheServerIsPaused_data()
    {
        QTest::addColumn<QByteArray>("heldMethod");
        QTest::addColumn<bool>("dirtyBefore");
        QTest::addRow("during the fetch of a push") << QByteArray("GET") << true;
        QTest::addRow("during the fetch of a fast-forward") << QByteArray("GET") << false;
        QTest::addRow("during the merged push") << QByteArray("PUT") << true;
    }
    void editWhileTheServerIsPaused()
    {
        QFETCH(QByteArray, heldMethod);
        QFETCH(bool, dirtyBefore);
        Device device;
        m_server->setSlot(device.slot, 2, device.changedCopy({TestEntries::make(QStringLiteral("theirs"))}, 1));
        // The server stands at 2. A dirty device at 2 takes the plain push path. At 1 the server
        // is ahead, so a clean device fast-forwards and a dirty one merges, which leads to the PUT
        // that the last row holds.
        device.setState(dirtyBefore && heldMethod == "GET" ? 2 : 1, false);
        if (dirtyBefore)
            device.edit(TestEntries::make(QStringLiteral("before")));

        m_server->holdNext(heldMethod);
        auto sync = engine(device);
        auto running = sync.syncVault(device.vault.vaultID, device.vault.vaultKey);
        // Waits until the request is really held. An edit made sooner could be seen by the engine
        // at its start and would then be no change during the sync.
        QTRY_COMPARE(m_server->http().heldCount(), 1);
        device.edit(TestEntries::make(QStringLiteral("during")));
        m_server->http().releaseHeld();
        QCOMPARE(describe(await(std::move(running))), QStringLiteral("localChangeDuringSync"));
        QVERIFY(device.fileTitles().contains(QStringLiteral("during")));
        QCOMPARE(device.state().dirty, true);

        // The first row also expects a merge here, although the device stood at the server's
        // revision when the first run began.
        QCOMPARE(describe(await(sync.syncVault(device.vault.vaultID, device.vault.vaultKey))),
                 QStringLiteral("merged"));
        QVERIFY(serverTitles(*m_server, device).contains(QStringLiteral("during")));
        QVERIFY(device.fileTitles().contains(QStringLiteral("during")));
        QCOMPARE(device.state().dirty, false);
    }

    void syncAllReportsEachVault()
    {
        Device device;
        // A second vault in the same folder, changed on the server while dirty here and locked.
        const auto second = writeQuickVault(*device.folder.store, QStringLiteral("other password"));
        QVERIFY(device.folder.store->saveSyncState({1, true, 0}, second.vaultID));
        m_server->setSlot(SyncEngine::slotOf(second.vaultID), 2, VaultCrypto::encode(second.blob));
        auto sync = engine(device);
        // Only the first vault has a key in the map. The second must still appear in the results,
        // and its conflict must not stop the first from being pushed.
        const auto results = await(sync.syncAll({{device.vault.vaultID, device.vault.vaultKey}}));
        QCOMPARE(results.size(), 2u);
        QCOMPARE(describe(results.at(device.vault.vaultID)), QStringLiteral("pushed"));
        QCOMPARE(describe(results.at(second.vaultID)), QStringLiteral("conflictNeedsUnlock"));
    }

private:
    // The engine works on the device's own store, so whatever it writes can be read back through
    // the Device helpers.
    SyncEngine engine(const Device &device)
    {
        return SyncEngine(device.folder.store, m_server->client(), QStringLiteral("This Mac"), m_clock);
    }

    std::unique_ptr<FakeVaultServer> m_server;
    FixedClock m_clock {now};
};

// The tests need an event loop for the network but no display, so a core application is enough.
QTEST_GUILESS_MAIN(tst_SyncEngine)
#include "tst_SyncEngine.moc"
