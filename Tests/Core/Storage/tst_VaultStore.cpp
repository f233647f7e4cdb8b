/*
 * Checks a store that keeps a vault in one file named after its UUID, with a second file beside it
 * for the sync state. Before a test function or data row runs, init() makes a new temporary folder
 * and opens a store in it, so files do not carry over. The tests save and load through the store,
 * and also write, list or stat files directly to create damage and to see what is really on disk.
 * Failures come back as StoreError values, except that an unreadable sync state is replaced by the
 * initial one.
 */
#include "Crypto/VaultCrypto.h"
#include "Models/UuidText.h"
#include "Storage/VaultStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <sys/stat.h>

// Lets a SyncState be the type of a column in a test's data table.
Q_DECLARE_METATYPE(SyncState)

namespace {
// The two identifiers differ in their first digit, so their order is known: 1 sorts before F. The
// F also shows whether a file name is written in upper case.
const QUuid lowID = QUuid::fromString(QStringLiteral("10000000-0000-4000-8000-000000000000"));
const QUuid highID = QUuid::fromString(QStringLiteral("F0000000-0000-4000-8000-000000000000"));

VaultBlob blobWithID(const QUuid &id, const QByteArray &payload = "sealed")
{
    // Filler bytes are enough for the other fields because these tests never decrypt a blob. Equal
    // arguments give equal blobs, which the comparisons after loading depend on.
    return VaultBlob {1, id, QByteArray(32, 's'), 600000, QByteArray(60, 'w'), payload};
}

void writeFile(const QString &path, const QByteArray &contents)
{
    // Opening with WriteOnly empties an existing file first, so no old bytes remain behind shorter
    // contents. The file is flushed and closed when it goes out of scope, before the caller looks
    // at it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are included so that a left-over temporary file, whose name may begin with a
    // dot, shows up too.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}
} // namespace

class tst_VaultStore : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the optional deletes the previous temporary folder with its contents. The path
        // opened next does not exist yet, so the store has to create the folder and its parents.
        m_folder.emplace();
        auto store = VaultStore::open(m_folder->filePath(QStringLiteral("nested/Vellumor/Vaults")));
        QVERIFY(store);
        m_store = *store;
    }

    void listsSavedVaultsInIdentifierOrder()
    {
        QVERIFY(m_store->listVaultIDs().isEmpty());
        // The higher identifier is saved first, so a listing in the order of saving would fail the
        // comparison.
        QVERIFY(m_store->save(blobWithID(highID)));
        QVERIFY(m_store->save(blobWithID(lowID)));
        QCOMPARE(m_store->listVaultIDs(), (QList<QUuid> {lowID, highID}));
        QVERIFY(QFile::exists(m_store->directory() + QStringLiteral("/F0000000-0000-4000-8000-000000000000.vault")));
    }

    void onlyVaultFilesCount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("not a UUID") << QStringLiteral("notes.vault");
        QTest::newRow("no extension") << QStringLiteral("20000000-0000-4000-8000-000000000000");
        QTest::newRow("capital extension") << QStringLiteral("20000000-0000-4000-8000-000000000000.VAULT");
        QTest::newRow("sync state alone") << QStringLiteral("20000000-0000-4000-8000-000000000000.syncstate");
        QTest::newRow("braces") << QStringLiteral("{20000000-0000-4000-8000-000000000000}.vault");
        QTest::newRow("left-over temporary file")
            << QStringLiteral(".20000000-0000-4000-8000-000000000000.vault.tmp-abc123");
    }

    void onlyVaultFilesCount()
    {
        QFETCH(QString, name);
        QVERIFY(m_store->save(blobWithID(lowID)));
        writeFile(m_store->directory() + u'/' + name, "{}");
        // A folder with a well-formed vault name must not be listed either: the name alone does
        // not make a vault.
        QDir(m_store->directory()).mkdir(QStringLiteral("30000000-0000-4000-8000-000000000000.vault"));
        QCOMPARE(m_store->listVaultIDs(), QList<QUuid> {lowID});
    }

    void loadReportsWhatWentWrong()
    {
        // A missing file and an unreadable one are different errors. The unreadable one still
        // counts as existing for blobExists(), which therefore does not promise that load() will
        // succeed.
        QCOMPARE(m_store->load(lowID).error(), StoreError::vaultNotFound);
        writeFile(m_store->vaultFilePath(lowID), "{not json");
        QCOMPARE(m_store->load(lowID).error(), StoreError::decodingFailed);
        QVERIFY(m_store->blobExists(lowID));
        QVERIFY(!m_store->blobExists(highID));
    }

    void saveReplacesTheWholeFile()
    {
        // The first file is thousands of bytes longer than the second. If the second save wrote
        // over it without shortening it, old bytes would stay at the end, and the comparison of
        // the raw bytes would show them.
        QVERIFY(m_store->save(blobWithID(lowID, QByteArray(5000, 'x'))));
        const VaultBlob smaller = blobWithID(lowID, "tiny");
        QVERIFY(m_store->save(smaller));
        QCOMPARE(*m_store->load(lowID), smaller);
        QCOMPARE(*m_store->loadRaw(lowID), VaultCrypto::encode(smaller));
    }

    // The check a write makes that nobody replaced the file it wrote last: any other file, even one of the same size
    // that differs in its first or last bytes only, is not it.
    void fileStillIsTellsAnyOtherFile_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("changedAt"); // -1: the file is left as written
        QTest::addColumn<bool>("still");
        QTest::newRow("as written") << 20000 << -1 << true;
        QTest::newRow("small file as written") << 10 << -1 << true;
        QTest::newRow("first byte") << 20000 << 0 << false;
        QTest::newRow("last byte") << 20000 << 19999 << false;
        QTest::newRow("small file, last byte") << 10 << 9 << false;
    }

    void fileStillIsTellsAnyOtherFile()
    {
        QFETCH(int, length);
        QFETCH(int, changedAt);
        QFETCH(bool, still);
        const QByteArray written = VaultCrypto::encode(blobWithID(lowID, QByteArray(length, 'p')));
        QVERIFY(m_store->saveEncoded(lowID, written));
        if (changedAt >= 0) {
            // The other file is a copy with a single bit flipped, so it has the same size and the
            // contents must be looked at to tell the two apart.
            QByteArray other = written;
            other[qsizetype(changedAt) * other.size() / length] ^= 1;
            writeFile(m_store->vaultFilePath(lowID), other);
        }
        QCOMPARE(m_store->fileStillIs(lowID, written), still);
    }

    void fileStillIsFalseForAnotherSizeOrNoFile()
    {
        const QByteArray written = VaultCrypto::encode(blobWithID(lowID, "sealed"));
        // With no file on disk the answer is false and not an error.
        QVERIFY(!m_store->fileStillIs(lowID, written));
        QVERIFY(m_store->saveEncoded(lowID, written));
        QVERIFY(m_store->fileStillIs(lowID, written));
        // One byte more and one byte less than the file: neither may match, although the file
        // begins with the shorter text and the longer text begins with the file.
        QVERIFY(!m_store->fileStillIs(lowID, written + ' '));
        QVERIFY(!m_store->fileStillIs(lowID, written.chopped(1)));
    }

    void failedReplaceLeavesTheOldFile()
    {
        QVERIFY(m_store->save(blobWithID(lowID)));
        const QByteArray before = *m_store->loadRaw(lowID);
        // A non-empty folder where the sync-state file belongs makes the final rename fail.
        const QString blocked = m_store->syncStateFilePath(lowID);
        QDir().mkpath(blocked + QStringLiteral("/inside"));
        QCOMPARE(m_store->saveSyncState(SyncState {1, true, 0}, lowID).error(), StoreError::writeFailed);
        QCOMPARE(*m_store->loadRaw(lowID), before);
        // The blocking folder is not listed because filesIn() returns files only. A temporary file
        // left behind by the failed save would be a second entry.
        QCOMPARE(filesIn(m_store->directory()), QStringList {UuidText::canonical(lowID) + QStringLiteral(".vault")});
    }

    void syncStateFallsBackToInitial_data()
    {
        QTest::addColumn<QByteArray>("contents"); // empty: no file at all
        QTest::addColumn<SyncState>("expected");
        QTest::newRow("never synced") << QByteArray() << SyncState {};
        // The unknown key "x" is ignored, and the two optional flags may be missing.
        QTest::newRow("valid") << QByteArray(
            "{\"dirty\":true,\"localPayloadRevision\":0,\"lastSyncedServerRevision\":9,\"x\":1}")
                               << SyncState {9, true, 0};
        QTest::newRow("password changed here")
            << QByteArray("{\"dirty\":true,\"localPayloadRevision\":0,\"lastSyncedServerRevision\":9,"
                          "\"wrappingChangedLocally\":true}")
            << SyncState {9, true, 0, true};
        // One value of the wrong type discards the whole state: the expected result is the initial
        // state, not revision 9 with that flag left off.
        QTest::newRow("password flag not a boolean")
            << QByteArray("{\"dirty\":true,\"localPayloadRevision\":0,"
                          "\"lastSyncedServerRevision\":9,\"wrappingChangedLocally\":1}")
            << SyncState {};
        SyncState rewritten {9, true, 0};
        rewritten.rewrittenUnchanged = true;
        QTest::newRow("written again unchanged")
            << QByteArray("{\"dirty\":true,\"localPayloadRevision\":0,\"lastSyncedServerRevision\":9,"
                          "\"rewrittenUnchanged\":true}")
            << rewritten;
        QTest::newRow("rewritten flag not a boolean")
            << QByteArray("{\"dirty\":true,\"localPayloadRevision\":0,"
                          "\"lastSyncedServerRevision\":9,\"rewrittenUnchanged\":\"yes\"}")
            << SyncState {};
        // Unlike the flags, localPayloadRevision has to be there. Without it the other two values
        // are not used either.
        QTest::newRow("missing key") << QByteArray("{\"dirty\":true,\"lastSyncedServerRevision\":9}") << SyncState {};
        QTest::newRow("wrong type") << QByteArray(
            "{\"dirty\":1,\"localPayloadRevision\":0,\"lastSyncedServerRevision\":9}")
                                    << SyncState {};
        QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3) << SyncState {};
        QTest::newRow("huge") << QByteArray(4 * 1024 * 1024, ' ') + "{}" << SyncState {};
    }

    void syncStateFallsBackToInitial()
    {
        QFETCH(QByteArray, contents);
        QFETCH(SyncState, expected);
        if (!contents.isEmpty())
            writeFile(m_store->syncStateFilePath(lowID), contents);
        // loadSyncState() returns a plain state and has no way to report an error, so a missing or
        // damaged file has to give a usable value.
        QCOMPARE(m_store->loadSyncState(lowID), expected);
    }

    void syncStateRoundTrips()
    {
        const SyncState state {42, true, 0};
        QVERIFY(m_store->saveSyncState(state, lowID));
        QCOMPARE(m_store->loadSyncState(lowID), state);
        // The fourth value is the wrappingChangedLocally flag, which the first state leaves at its
        // default.
        const SyncState changedHere {43, true, 0, true};
        QVERIFY(m_store->saveSyncState(changedHere, lowID));
        QCOMPARE(m_store->loadSyncState(lowID), changedHere);
        // Every flag is written at one width: the state file's size tells nothing of a vault's history.
        const qint64 size = QFileInfo(m_store->syncStateFilePath(lowID)).size();
        // This state has the same revision as the one before, 43, and differs in which of the two
        // flags is set. A difference in size could therefore only come from the way the flags are
        // written.
        SyncState rewritten {43, true, 0};
        rewritten.rewrittenUnchanged = true;
        QVERIFY(m_store->saveSyncState(rewritten, lowID));
        QCOMPARE(m_store->loadSyncState(lowID), rewritten);
        QCOMPARE(QFileInfo(m_store->syncStateFilePath(lowID)).size(), size);
    }

    void removeAlwaysSucceedsAndSparesOthers()
    {
        QVERIFY(m_store->save(blobWithID(lowID)));
        QVERIFY(m_store->save(blobWithID(highID)));
        // The second vault gets a sync-state file, so the empty folder at the end shows that
        // remove() deletes both files of a vault.
        QVERIFY(m_store->saveSyncState(SyncState {}, highID));
        m_store->remove(lowID); // no sync-state file
        m_store->remove(QUuid::createUuid());
        QCOMPARE(m_store->listVaultIDs(), QList<QUuid> {highID});
        m_store->remove(highID);
        QVERIFY(filesIn(m_store->directory()).isEmpty());
    }

    void unusableFolderIsAnError()
    {
        const QString file = m_folder->filePath(QStringLiteral("plain-file"));
        // A plain file stands where a parent folder would have to be, so creating the path fails
        // whatever rights the user running the test has.
        writeFile(file, "x");
        QCOMPARE(VaultStore::open(file + QStringLiteral("/Vaults")).error(), StoreError::folderUnavailable);
    }

    void aNewFolderIsPrivateWhateverTheUmask_data()
    {
        QTest::addColumn<int>("umask");
        QTest::newRow("permissive 000") << 0;
        QTest::newRow("usual 022") << 022;
        QTest::newRow("strict 077") << 077;
    }

    void aNewFolderIsPrivateWhateverTheUmask()
    {
        QFETCH(int, umask);
        const QString directory = m_folder->filePath(QStringLiteral("new/Vellumor/Vaults"));
        // The umask belongs to the whole process, so it is put back right after the call and
        // before a check can leave the function. The local variable hides the system function of
        // the same name, hence the "::".
        const mode_t previous = ::umask(mode_t(umask));
        const auto store = VaultStore::open(directory);
        ::umask(previous);
        QVERIFY(store);
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(directory).constData(), &status), 0);
        // The mask drops the file-type bits and keeps the permissions with the set-ID and sticky
        // bits. A folder made with mode 0777 would end up as 0777, 0755 and 0700 under the three
        // umasks, so the first two rows show that the store does not rely on the umask.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        // Usable afterwards.
        QVERIFY((*store)->save(blobWithID(lowID)));
    }

    void anExistingOpenFolderIsMadePrivate()
    {
        const QString directory = m_folder->filePath(QStringLiteral("older/Vaults"));
        QVERIFY(QDir().mkpath(directory));
        const QByteArray path = QFile::encodeName(directory);
        // The mode is set explicitly because the one mkpath() gives depends on the umask of
        // whoever runs the tests.
        QCOMPARE(::chmod(path.constData(), 0755), 0);
        QVERIFY(VaultStore::open(directory));
        struct stat status = {};
        QCOMPARE(::stat(path.constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
    }

    void defaultFolderFollowsTheDataHome()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder->filePath(QStringLiteral("data"))));
        const auto folder = VaultStore::defaultDirectory();
        // The variable is cleared before the first check, so a failing check cannot leave it
        // pointing to this test's temporary folder.
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(folder);
        QCOMPARE(*folder, m_folder->filePath(QStringLiteral("data/Vellumor/Vaults")));
        // Nothing had created this folder before the call, so defaultDirectory() does more than
        // work out a path: it also makes the data home.
        QVERIFY(QDir(m_folder->filePath(QStringLiteral("data"))).exists());
    }

    // Two writers doing read-modify-write on one vault's state must not lose each other's updates.
    void writeLockSerialisesReadModifyWrite()
    {
        QVERIFY(m_store->saveSyncState(SyncState {}, lowID));
        auto bump = [store = m_store] {
            for (int i = 0; i < 100; ++i) {
                // The lock is held until the end of the loop body and so covers both the load and
                // the save. Without it both threads could read 57 and both write 58, and one
                // increment would be lost.
                const auto lock = store->lockForWriting(lowID);
                SyncState state = store->loadSyncState(lowID);
                ++state.lastSyncedServerRevision;
                if (!store->saveSyncState(state, lowID))
                    return;
            }
        };
        QFuture<void> first = QtConcurrent::run(bump);
        QFuture<void> second = QtConcurrent::run(bump);
        first.waitForFinished();
        second.waitForFinished();
        // Two threads with 100 increments each give 200. A save that fails ends its thread early,
        // so the sum is too low and the failure shows here.
        QCOMPARE(m_store->loadSyncState(lowID).lastSyncedServerRevision, 200);
    }

private:
    // Declared before the store, so the store is destroyed first and the folder deleted after it.
    std::optional<QTemporaryDir> m_folder;
    std::shared_ptr<VaultStore> m_store;
};

QTEST_GUILESS_MAIN(tst_VaultStore)
#include "tst_VaultStore.moc"
