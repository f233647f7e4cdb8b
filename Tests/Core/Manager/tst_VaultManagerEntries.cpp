/*
 * Makes changes to the entries of a vault through VaultManager and compares the places where a
 * change shows: the vault file opened afresh, the sync state file, the manager's session, and its
 * sorted list and model. Most tests start from OpenVault, which has two entries, revision 1 and a
 * clock that stands still, so stamps and revisions can be checked exactly. A successful change
 * stamps the payload, raises its revision, marks the sync state dirty, writes the vault file and
 * then updates the list. The failure tests stop that path at the seal or at one of the two writes
 * and check what each place holds afterwards.
 */
#include "FixedRandomSource.h"
#include "ManagerFixture.h"
#include "TestEntries.h"

#include <QAbstractItemModelTester>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace ManagerFixture;

Q_DECLARE_METATYPE(VaultManager::Error)

namespace {
const QString password = QStringLiteral("quick pass");
const QString device = QStringLiteral("Test Mac");
// Later than the times given to entries below, so a stamp from the clock can be told from a time
// that was carried along.
constexpr double now = 1'750'000'000;

QStringList titlesOf(const QList<VaultEntry> &entries)
{
    QStringList result;
    for (const VaultEntry &entry : entries)
        result.append(entry.title);
    return result;
}

// The pointer leads into the caller's list and is good only while that list lives unchanged. It is
// null when no entry has the identifier; tombstones are found like other entries.
const VaultEntry *findEntry(const QList<VaultEntry> &entries, const QUuid &id)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const VaultEntry &e) { return e.id == id; });
    return found == entries.end() ? nullptr : &*found;
}

// A folder with one quick vault holding apple (1) and cherry (2), opened by a manager whose clock
// reads `now`.
struct OpenVault
{
    // The folder and clock come before the manager that uses them, and the manager before the
    // tester of its model, because destruction runs from the bottom up.
    Folder folder;
    FixedClock clock {now};
    QUuid vaultID;
    std::unique_ptr<VaultManager> manager;
    // Checks every change the manager makes to its list model.
    std::unique_ptr<QAbstractItemModelTester> modelTester;

    // The random source goes to the manager alone and not to the writing of the vault. A broken
    // one therefore leaves a good file on disk and shows only when the manager seals. With open
    // set to false the manager stays locked.
    explicit OpenVault(const RandomSource &random = RandomSource::system(), bool open = true)
    {
        vaultID
            = writeQuickVault(*folder.store, password,
                              {TestEntries::make(QStringLiteral("apple"), 1'700'000'000, TestEntries::idNumber(1)),
                               TestEntries::make(QStringLiteral("cherry"), 1'700'000'000, TestEntries::idNumber(2))})
                  .vaultID;
        manager = makeManager(folder.store, device, BiometricEnrollmentQuery::none(), clock, random);
        // Attached before the unlock, so the rows that arrive with it are checked as well. A
        // broken model rule counts as a failure of the running test.
        modelTester = std::make_unique<QAbstractItemModelTester>(
            manager->entryModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        if (open && !QCoro::waitFor(manager->unlock(password)))
            qFatal("the quick vault did not open");
    }
    QString vaultFile() const { return folder.store->vaultFilePath(vaultID); }
    QString syncStateFile() const { return folder.store->syncStateFilePath(vaultID); }
    // Opens the file again with the password at every call, so it shows what was written and not
    // what the manager holds in memory.
    VaultPayload payloadOnDisk() const
    {
        auto opened = openFile(*folder.store, vaultID, password);
        if (!opened)
            qFatal("the vault file does not open");
        return opened->payload;
    }
};
} // namespace

class tst_VaultManagerEntries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changesWhileLockedDoNothing();
    void addEntryStampsAndWritesThrough();
    void updateEntryReplacesTheMatchingEntry();
    void deleteEntryLeavesATombstone();
    void unknownIdentifierWritesNothing();
    void entriesInDisplayOrder();
    void sealFailureWritesNothing();
    void writeFailure_data();
    void writeFailure();
    void changesOfAnotherWriterAreKept();
};

// Qt Test calls this once before the tests. The default locale belongs to the whole process, so it
// holds for every manager made later.
void tst_VaultManagerEntries::initTestCase()
{
    // The display order follows the user's locale; pin one for the expected orders below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// A change to a locked vault is no error: each call reports success and touches neither file, and
// no signal is sent.
void tst_VaultManagerEntries::changesWhileLockedDoNothing()
{
    OpenVault vault(RandomSource::system(), false);
    const QByteArray fileBefore = fileBytes(vault.vaultFile());
    const QByteArray stateBefore = fileBytes(vault.syncStateFile());
    QSignalSpy pushSpy(vault.manager.get(), &VaultManager::needsSyncPushChanged);
    QSignalSpy entriesSpy(vault.manager.get(), &VaultManager::entriesChanged);

    QVERIFY(vault.manager->addEntry(TestEntries::make(QStringLiteral("new"))).has_value());
    QVERIFY(
        vault.manager->updateEntry(TestEntries::make(QStringLiteral("x"), 1, TestEntries::idNumber(1))).has_value());
    QVERIFY(vault.manager->deleteEntry(TestEntries::idNumber(1)).has_value());
    auto changing = vault.manager->changeMasterPassword(QStringLiteral("a new password"));
    // The task is complete as soon as the call returns, without a turn of the event loop, so no
    // key derivation was waited for.
    QVERIFY(changing.isReady());
    QVERIFY(QCoro::waitFor(std::move(changing)).has_value());

    QCOMPARE(fileBytes(vault.vaultFile()), fileBefore);
    QCOMPARE(fileBytes(vault.syncStateFile()), stateBefore);
    QCOMPARE(pushSpy.count(), 0);
    QCOMPARE(entriesSpy.count(), 0);
}

void tst_VaultManagerEntries::addEntryStampsAndWritesThrough()
{
    OpenVault vault;
    // The other two fields of the sync state are carried along untouched.
    QVERIFY(vault.folder.store->saveSyncState(SyncState {7, false, 3}, vault.vaultID));
    QSignalSpy pushSpy(vault.manager.get(), &VaultManager::needsSyncPushChanged);
    QSignalSpy entriesSpy(vault.manager.get(), &VaultManager::entriesChanged);

    // Carries a creation time well before the clock's, which the add has to replace.
    VaultEntry added = TestEntries::make(QStringLiteral("Banana"), 1'600'000'000, TestEntries::idNumber(3));
    added.totpSecret = QStringLiteral("JBFHX9CSUMMI2IFV");
    QVERIFY(vault.manager->addEntry(added).has_value());

    const VaultPayload stored = vault.payloadOnDisk();
    // The vault was written with revision 1, and each change adds one.
    QCOMPARE(stored.revision, 2);
    QCOMPARE(stored.lastModifiedDevice, device);
    QCOMPARE(stored.lastModifiedAt, Timestamp::fromSeconds(now));
    QCOMPARE(stored.entries.size(), 3);
    // The payload keeps the order of adding, so the new entry is last here although the sorted
    // list below shows it second.
    const VaultEntry &written = stored.entries.last();
    QCOMPARE(written.id, added.id);
    QCOMPARE(written.totpSecret, added.totpSecret);
    // An old creation time from the caller is replaced by the time of the add.
    QCOMPARE(written.createdAt, Timestamp::fromSeconds(now));
    QCOMPARE(written.updatedAt, Timestamp::fromSeconds(now));

    // Only the middle field, the dirty mark, has changed; 7 and 3 are the values saved above.
    QCOMPARE(vault.folder.store->loadSyncState(vault.vaultID), (SyncState {7, true, 3}));
    QCOMPARE(vault.manager->needsSyncPush(), true);
    QCOMPARE(pushSpy.count(), 1);
    QCOMPARE(entriesSpy.count(), 1);
    // Sorted without regard to case. By character codes "Banana" would come first, since capitals
    // precede small letters.
    QCOMPARE(titlesOf(vault.manager->entries()),
             (QStringList {QStringLiteral("apple"), QStringLiteral("Banana"), QStringLiteral("cherry")}));
    QCOMPARE(vault.manager->entryModel()->entries(), vault.manager->entries());
    QCOMPARE(vault.manager->session().openVault()->payload.revision, 2);

    // A second change raises the revision again and leaves the mark set.
    QVERIFY(vault.manager->addEntry(TestEntries::make(QStringLiteral("date"))).has_value());
    QCOMPARE(vault.payloadOnDisk().revision, 3);
    QCOMPARE(vault.folder.store->loadSyncState(vault.vaultID), (SyncState {7, true, 3}));
    // The manager was already waiting for a push after the first add, so the second gives no new
    // signal.
    QCOMPARE(pushSpy.count(), 1);
}

void tst_VaultManagerEntries::updateEntryReplacesTheMatchingEntry()
{
    OpenVault vault;
    // Identifier 2 is cherry's. The title, times and favourite mark all differ from the stored
    // entry, so each shows whether the caller's value was taken.
    VaultEntry changed = TestEntries::make(QStringLiteral("Avocado"), 1'600'000'000, TestEntries::idNumber(2));
    changed.createdAt = Timestamp::fromSeconds(1'500'000'000);
    changed.isFavorite = true;
    QVERIFY(vault.manager->updateEntry(changed).has_value());

    const VaultPayload stored = vault.payloadOnDisk();
    QCOMPARE(stored.revision, 2);
    const VaultEntry *written = findEntry(stored.entries, TestEntries::idNumber(2));
    QVERIFY(written);
    // Still two entries: the new one took the place of the old and was not appended.
    QCOMPARE(stored.entries.size(), 2);
    QCOMPARE(written->title, QStringLiteral("Avocado"));
    QCOMPARE(written->isFavorite, true);
    // Only updatedAt is stamped; createdAt comes from the caller.
    QCOMPARE(written->createdAt, Timestamp::fromSeconds(1'500'000'000));
    QCOMPARE(written->updatedAt, Timestamp::fromSeconds(now));
    // The list is sorted again after the change; "apple" comes before "Avocado" because p precedes
    // v.
    QCOMPARE(titlesOf(vault.manager->entries()), (QStringList {QStringLiteral("apple"), QStringLiteral("Avocado")}));
    QCOMPARE(vault.folder.store->loadSyncState(vault.vaultID).dirty, true);
}

void tst_VaultManagerEntries::deleteEntryLeavesATombstone()
{
    OpenVault vault;
    // Copied and not kept as a pointer, because the delete changes the very payload it would lead
    // into.
    const VaultEntry before
        = *findEntry(vault.manager->session().openVault()->payload.entries, TestEntries::idNumber(1));
    QVERIFY(vault.manager->deleteEntry(TestEntries::idNumber(1)).has_value());

    // Gone from the list and the model, while the file below still has the entry.
    QCOMPARE(titlesOf(vault.manager->entries()), QStringList {QStringLiteral("cherry")});
    QCOMPARE(vault.manager->entryModel()->rowCount(), 1);
    VaultPayload stored = vault.payloadOnDisk();
    const VaultEntry *tombstone = findEntry(stored.entries, TestEntries::idNumber(1));
    QVERIFY(tombstone);
    QCOMPARE(tombstone->deletedAt, Timestamp::fromSeconds(now));
    QCOMPARE(VaultEntry::contentKey(*tombstone), VaultEntry::contentKey(before));
    // A delete stamps deletedAt alone; the time of the last edit stays as it was.
    QCOMPARE(tombstone->updatedAt, before.updatedAt);
    QCOMPARE(tombstone->createdAt, before.createdAt);

    // Deleting the tombstone again moves its deletion time.
    vault.clock.set(now + 60);
    // The tombstone is hidden from the list but is still found by its identifier, so this counts
    // as a change and is written.
    QVERIFY(vault.manager->deleteEntry(TestEntries::idNumber(1)).has_value());
    stored = vault.payloadOnDisk();
    // Looked up again, since the earlier pointer led into the payload that was just replaced.
    QCOMPARE(findEntry(stored.entries, TestEntries::idNumber(1))->deletedAt, Timestamp::fromSeconds(now + 60));
    // Two deletes, each counted: 1, then 2, then 3.
    QCOMPARE(stored.revision, 3);
}

// An update or delete that finds no entry reports success, so callers can't tell it from a change
// that was made.
void tst_VaultManagerEntries::unknownIdentifierWritesNothing()
{
    OpenVault vault;
    const QByteArray fileBefore = fileBytes(vault.vaultFile());
    QSignalSpy pushSpy(vault.manager.get(), &VaultManager::needsSyncPushChanged);

    QVERIFY(
        vault.manager->updateEntry(TestEntries::make(QStringLiteral("x"), 1, TestEntries::idNumber(9))).has_value());
    QVERIFY(vault.manager->deleteEntry(TestEntries::idNumber(9)).has_value());
    // Every seal draws a nonce, so even a rewrite of the same content would show as different
    // bytes.
    QCOMPARE(fileBytes(vault.vaultFile()), fileBefore);
    QCOMPARE(vault.folder.store->loadSyncState(vault.vaultID).dirty, false);
    QCOMPARE(pushSpy.count(), 0);
    QCOMPARE(vault.manager->session().openVault()->payload.revision, 1);
}

void tst_VaultManagerEntries::entriesInDisplayOrder()
{
    Folder folder;
    // Would sort before all the other titles, so a tombstone that slipped through would stand at
    // the front of the list.
    VaultEntry tombstone = TestEntries::make(QStringLiteral("aardvark"));
    tombstone.deletedAt = Timestamp::fromSeconds(1'700'000'500);
    writeQuickVault(*folder.store, password,
                    {TestEntries::make(QStringLiteral("cherry")),
                     TestEntries::make(QStringLiteral("Same"), 1'700'000'000, TestEntries::idNumber(1)),
                     TestEntries::make(QStringLiteral("Banana")), tombstone, TestEntries::make(QStringLiteral("apple")),
                     TestEntries::make(QStringLiteral("same"), 1'700'000'000, TestEntries::idNumber(2)),
                     TestEntries::make(QStringLiteral("\u00e9clair")), TestEntries::make(QStringLiteral("eclair"))});
    VaultManager manager(folder.store, device, BiometricEnrollmentQuery::none());
    QVERIFY(QCoro::waitFor(manager.unlock(password)).has_value());

    // Case is ignored, accents count, tombstones are hidden, and equal titles keep payload order.
    QCOMPARE(titlesOf(manager.entries()),
             (QStringList {QStringLiteral("apple"), QStringLiteral("Banana"), QStringLiteral("cherry"),
                           QStringLiteral("eclair"), QStringLiteral("\u00e9clair"), QStringLiteral("Same"),
                           QStringLiteral("same")}));
    // "Same" and "same" compare as equal, so their places come from the payload, where identifier
    // 1 precedes 2. Eight entries went in and seven are shown, which puts the pair at positions 5
    // and 6.
    QCOMPARE(manager.entries()[5].id, TestEntries::idNumber(1));
    QCOMPARE(manager.entries()[6].id, TestEntries::idNumber(2));
    QCOMPARE(manager.entryModel()->entries(), manager.entries());
}

void tst_VaultManagerEntries::sealFailureWritesNothing()
{
    const FixedRandomSource broken; // fails every request: no nonce, no seal
    // Unlocking still works with this source, as opening a vault asks for no random bytes; the
    // first request comes with the seal.
    OpenVault vault(broken);
    const QByteArray fileBefore = fileBytes(vault.vaultFile());
    QSignalSpy entriesSpy(vault.manager.get(), &VaultManager::entriesChanged);

    const auto result = vault.manager->addEntry(TestEntries::make(QStringLiteral("Banana")));
    QVERIFY(!result);
    // The kind of error tells the failed seal from a failed write, which would be a StoreError.
    QVERIFY(std::holds_alternative<CryptoError>(result.error()));
    QCOMPARE(fileBytes(vault.vaultFile()), fileBefore);
    // The seal comes before both writes, so its failure leaves no dirty mark behind either.
    QCOMPARE(vault.folder.store->loadSyncState(vault.vaultID).dirty, false);
    QCOMPARE(vault.manager->needsSyncPush(), false);
    QCOMPARE(entriesSpy.count(), 0);
    // The change stays in memory, under the old revision and stamp.
    const VaultPayload &inMemory = vault.manager->session().openVault()->payload;
    // The two entries from the start and Banana, which waits in memory for a later change to write
    // it.
    QCOMPARE(inMemory.entries.size(), 3);
    QCOMPARE(inMemory.revision, 1);
    QCOMPARE(inMemory.lastModifiedDevice, QStringLiteral("Other Mac"));
}

// One row for each of the two files that a change writes.
void tst_VaultManagerEntries::writeFailure_data()
{
    QTest::addColumn<bool>("vaultFileFails");
    QTest::newRow("vault file") << true;
    QTest::newRow("sync state") << false;
}

void tst_VaultManagerEntries::writeFailure()
{
    QFETCH(bool, vaultFileFails);

    OpenVault vault;
    // Read before the file may be removed below; the sync state row compares against it.
    const QByteArray fileBefore = fileBytes(vault.vaultFile());
    // A folder where the file should be makes the atomic replace fail (even for root).
    const QString blocked = vaultFileFails ? vault.vaultFile() : vault.syncStateFile();
    // A folder can't be made where a file still stands, so the file has to go first.
    QVERIFY(QFile::remove(blocked));
    QVERIFY(QDir().mkdir(blocked));
    QSignalSpy entriesSpy(vault.manager.get(), &VaultManager::entriesChanged);

    const auto result = vault.manager->addEntry(TestEntries::make(QStringLiteral("Banana")));
    QCOMPARE(result, std::unexpected(VaultManager::Error(StoreError::writeFailed)));
    // The manager reports a waiting push only once both writes have succeeded, even in the row
    // where the dirty mark is already on disk.
    QCOMPARE(vault.manager->needsSyncPush(), false);
    QCOMPARE(entriesSpy.count(), 0);
    // The open vault holds the new state either way; the next change writes all of it.
    QCOMPARE(vault.manager->session().openVault()->payload.revision, 2);
    if (vaultFileFails) {
        // The dirty mark goes first, so a change that might reach the file is never unmarked.
        QCOMPARE(vault.folder.store->loadSyncState(vault.vaultID).dirty, true);
    } else {
        // The mark could not be written, so the change stopped before it reached the vault file.
        QCOMPARE(fileBytes(vault.vaultFile()), fileBefore);
    }

    // Works only on an empty folder, so this also shows that the failed replace put nothing inside
    // it.
    QVERIFY(QDir().rmdir(blocked));
    QVERIFY(vault.manager->addEntry(TestEntries::make(QStringLiteral("date"))).has_value());
    // Two entries from the start, Banana from the failed add and now date. In the vault file row
    // nothing is left on disk to read, so the first three come from memory.
    QCOMPARE(vault.payloadOnDisk().entries.size(), 4);
    // The failed add had already taken revision 2 in memory, so this one becomes 3.
    QCOMPARE(vault.payloadOnDisk().revision, 3);
    QCOMPARE(vault.folder.store->loadSyncState(vault.vaultID).dirty, true);
    // Banana, missing from the list since the failed add, appears together with date.
    QCOMPARE(vault.manager->entries().size(), 4);
}

void tst_VaultManagerEntries::changesOfAnotherWriterAreKept()
{
    // A second manager on its own store stands for another process on the same folder (or the
    // sync engine replacing the file while this vault is open).
    OpenVault vault;
    auto otherStore = VaultStore::open(vault.folder.path());
    QVERIFY(otherStore.has_value());
    // Runs 30 seconds behind, so the two managers stamp their changes with different times.
    FixedClock otherClock(now - 30);
    VaultManager other(*otherStore, QStringLiteral("Other process"), BiometricEnrollmentQuery::none(), otherClock);
    QVERIFY(QCoro::waitFor(other.unlock(password)).has_value());

    // The other manager's add makes revision 2 and its delete 3, while the first still holds
    // revision 1 in memory. The first one's add then has to take in the file's newer state and go
    // one above the higher of the two: 3 + 1 = 4.
    QVERIFY(
        other.addEntry(TestEntries::make(QStringLiteral("from the other"), 1, TestEntries::idNumber(5))).has_value());
    QVERIFY(other.deleteEntry(TestEntries::idNumber(2)).has_value());
    QVERIFY(vault.manager->addEntry(TestEntries::make(QStringLiteral("from here"), 1, TestEntries::idNumber(6)))
                .has_value());

    const VaultPayload stored = vault.payloadOnDisk();
    QVERIFY(findEntry(stored.entries, TestEntries::idNumber(5)));
    QVERIFY(findEntry(stored.entries, TestEntries::idNumber(6)));
    // The first manager still had this entry undeleted in memory, and its write must not bring it
    // back.
    QVERIFY(findEntry(stored.entries, TestEntries::idNumber(2))->isDeleted());
    // Above both writers' revisions.
    QCOMPARE(stored.revision, 4);
    QCOMPARE(stored.lastModifiedDevice, device);
    // The list shows the merged state too: the other writer's entry has come in and cherry is
    // gone, without a new unlock.
    QCOMPARE(titlesOf(vault.manager->entries()),
             (QStringList {QStringLiteral("apple"), QStringLiteral("from here"), QStringLiteral("from the other")}));
}

QTEST_GUILESS_MAIN(tst_VaultManagerEntries)
#include "tst_VaultManagerEntries.moc"
