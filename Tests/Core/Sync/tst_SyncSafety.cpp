// What a broken, restored or hostile server must never do to the devices that sync with it: replace a vault
// with a blob that cannot be opened or takes minutes to, undo a password change, lose entries after its
// database went back to a backup, or hold a sync with an endless or trickling answer.
#include "SyncDevices.h"
#include "TestCertificates.h"
#include "TestEntries.h"

#include "Sync/SyncEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {
// The texts that the manager shows to the user, compared word for word. Changing the wording in
// the application means changing it here too.
const QString damaged = QStringLiteral("服务器数据已损坏");
const QString networkFailed = QStringLiteral("网络连接失败");

// Returns the raw bytes. Equal bytes before and after a sync show that the file was not even
// sealed again with the same content.
QByteArray fileOf(SyncDevices &devices, int index)
{
    return ManagerFixture::fileBytes(devices.device(index).folder.store->vaultFilePath(devices.vaultID()));
}

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
// A path that cannot be read gives -1, which no masked mode can equal.
int modeOf(const QString &path)
{
    // The struct keyword is required, because the function stat hides the type of the same name.
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// A TLS server that answers every request with a body that never ends, or one byte at a time.
class HostileServer : public QTcpServer
{
public:
    // With endless, the amount of data is what has to stop the client. With trickle, data keeps
    // arriving but so slowly that only a limit on the total time helps.
    enum class Mode { endless, trickle };

    HostileServer(const TestCertificate &certificate, Mode mode)
        : m_certificate(certificate)
        , m_mode(mode)
    {
    }

    // Tells a test that a full request head has arrived. It belongs to the server, not to a
    // connection, so only the first request gets an answer.
    bool requestSeen = false;
    // Counts body bytes handed to the socket, without the response head. Some of them may still be
    // queued when a test reads it.
    qint64 bytesSent = 0;

protected:
    // Takes the raw descriptor so that the connection can be wrapped in a TLS socket. The socket
    // is never queued as a pending connection; the server owns it as its parent.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The certificate and key have to be in place before startServerEncryption begins the
        // handshake.
        socket->setLocalCertificate(m_certificate.certificate);
        socket->setPrivateKey(m_certificate.key);
        // A request may arrive in several pieces, so they are gathered until the blank line that
        // ends the head. The buffer is shared with the lambda because it has to outlive this
        // function.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, received] {
            received->append(socket->readAll());
            if (!received->contains("\r\n\r\n") || requestSeen)
                return;
            requestSeen = true;
            answer(socket);
        });
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket *socket)
    {
        if (m_mode == Mode::endless) {
            // Without a Content-Length the body ends only when the connection closes, so the
            // client cannot refuse it by its announced size. It begins like a proper answer and
            // then stays inside the blob string for good.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                          "{\"revision\":1,\"blob\":\"");
            // Adds a chunk only while less than 1 MiB is waiting, counting both plain and
            // encrypted bytes, so the queue stays near that size however slowly the client reads.
            // Each time encrypted bytes leave, it is called again to refill. The state check ends
            // the loop once the client has hung up.
            const auto more = [this, socket] {
                while (socket->state() == QAbstractSocket::ConnectedState
                       && socket->bytesToWrite() + socket->encryptedBytesToWrite() < (1 << 20)) {
                    const QByteArray chunk(256 * 1024, 'A');
                    socket->write(chunk);
                    bytesSent += chunk.size();
                    socket->flush();
                }
            };
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, more);
            more();
        } else {
            // At one byte every 200 ms the promised 100,000 bytes would take 20,000 seconds, more
            // than five hours. A timeout that restarts whenever data arrives would not end this.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            // The timer is a child of the socket, so it stops when the connection is deleted and
            // cannot write to a dead socket.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [this, socket] {
                socket->write("{");
                ++bytesSent;
            });
            timer->start(200);
        }
    }

    TestCertificate m_certificate;
    Mode m_mode;
};

// Every visible title in a device's vault file.
QStringList fileTitles(SyncDevices &devices, int index)
{
    QStringList titles;
    for (const VaultEntry &entry : devices.fileEntries(index)) {
        if (!entry.isDeleted())
            titles.append(entry.title);
    }
    titles.sort();
    return titles;
}
} // namespace

// Runs complete managers against the real server program. Indexing devices gives the manager,
// which syncs, locks and edits, while device() gives access to the folder beneath it. Tests
// therefore act through the manager and check the files on disk separately.
class tst_SyncSafety : public QObject
{
    Q_OBJECT

private slots:
    // One server serves the whole class and its database is not cleared between tests, so slots
    // filled by earlier tests are still there.
    void initTestCase() { QVERIFY(m_server.start()); }

    // Someone holding the token stores a blob of the right vault that is not a sound vault.
    void hostileBlobReplacesNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("iterations");
        QTest::addColumn<bool>("caughtWithoutKey"); // a structural fault; an unauthentic payload needs the key
        // The values one below 100,000 and one above 10,000,000 are refused, so the accepted range
        // lies within those two. 2^31 is the first value that a signed 32-bit integer cannot hold,
        // and 2^32-1 is the largest unsigned one; both would turn negative in a careless
        // conversion.
        QTest::newRow("0 iterations") << "iterations" << qint64(0) << true;
        QTest::newRow("1 iteration") << "iterations" << qint64(1) << true;
        QTest::newRow("99,999 iterations") << "iterations" << qint64(99'999) << true;
        QTest::newRow("10,000,001 iterations") << "iterations" << qint64(10'000'001) << true;
        QTest::newRow("2^31 iterations") << "iterations" << qint64(2'147'483'648) << true;
        QTest::newRow("2^32-1 iterations") << "iterations" << qint64(4'294'967'295) << true;
        QTest::newRow("empty salt") << "empty salt" << qint64(0) << true;
        QTest::newRow("short wrapped key") << "short key" << qint64(0) << true;
        QTest::newRow("empty payload") << "empty payload" << qint64(0) << true;
        QTest::newRow("payload fails to authenticate") << "flip payload" << qint64(0) << false;
    }

    void hostileBlobReplacesNothing()
    {
        QFETCH(QString, change);
        QFETCH(qint64, iterations);
        QFETCH(bool, caughtWithoutKey);

        SyncDevices devices(2, {TestEntries::make(QStringLiteral("kept"))});
        QVERIFY(await(devices.unlockAll()));
        // Both devices must have synced before the blob is swapped. Device 2 is then clean and
        // would normally take over a newer revision as it stands.
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));

        // Starts from a real vault file and spoils one field, so the vault ID stays right and the
        // ID check cannot be what rejects the blob.
        auto hostile = *VaultCrypto::decode(fileOf(devices, 0));
        // For the last row, one bit in the middle of the payload is flipped. Length and structure
        // stay valid, and only decryption with the key notices.
        if (change == u"iterations")
            hostile.kdfIterations = iterations;
        else if (change == u"empty salt")
            hostile.kdfSalt.clear();
        else if (change == u"short key")
            hostile.wrappedVaultKey.chop(1);
        else if (change == u"empty payload")
            hostile.payload.clear();
        else
            hostile.payload[hostile.payload.size() / 2] = char(hostile.payload[hostile.payload.size() / 2] ^ 1);
        const QString slot = SyncEngine::slotOf(devices.vaultID());
        // The push must name the current revision, otherwise the server would answer with a
        // conflict. The fetch result is checked twice: once for a failed request and once for an
        // empty slot.
        const auto current = await(m_server.client().fetch(slot));
        QVERIFY(current && *current);
        QVERIFY(await(m_server.client().push(slot, (*current)->revision, VaultCrypto::encode(hostile))));

        const QByteArray before = fileOf(devices, 1);
        const qsizetype versionsBefore = devices.device(1).folder.store->listVersions(devices.vaultID()).size();
        const SyncState stateBefore = devices.device(1).folder.store->loadSyncState(devices.vaultID());
        // With the vault unlocked, all rows must be caught, including the flipped payload. File
        // and sync state both have to stay, because a recorded new revision would make the next
        // run believe it already holds that blob.
        QCOMPARE(await(devices[1].syncNow(m_server.client())), false);
        QCOMPARE(devices[1].syncMessage(), std::optional(damaged));
        QCOMPARE(fileOf(devices, 1), before);
        QCOMPARE(devices.device(1).folder.store->loadSyncState(devices.vaultID()), stateBefore);

        // Locked, the structural check alone guards the file.
        devices[1].lock();
        const bool synced = await(devices[1].syncNow(m_server.client()));
        if (caughtWithoutKey) {
            QCOMPARE(synced, false);
            QCOMPARE(fileOf(devices, 1), before);
        }
        // Whatever the server holds, the device's own password opens its vault as before.
        if (!caughtWithoutKey) {
            // The unauthentic copy did replace the locked file; the versions folder holds the one it replaced.
            QCOMPARE(devices.device(1).folder.store->listVersions(devices.vaultID()).size(), versionsBefore + 1);
            return;
        }
        // The limit is generous for a slow machine, yet far below what a huge count would cost:
        // 2^32-1 iterations are about 429 times 10,000,000.
        QElapsedTimer unlockTime;
        unlockTime.start();
        QVERIFY(await(devices[1].unlock(SyncDevices::password.toString())));
        QVERIFY2(unlockTime.elapsed() < 20000, "the unlock waited for the hostile iteration count");
        QCOMPARE(visibleTitles(devices[1]), QStringList {QStringLiteral("kept")});
    }

    // A vault file with a huge iteration count next to the real one: unlock passes over it.
    void unlockSkipsAFileOutsideTheBounds_data()
    {
        QTest::addColumn<qint64>("iterations");
        QTest::newRow("2^32-1") << qint64(4'294'967'295);
        QTest::newRow("2^31") << qint64(2'147'483'648);
        QTest::newRow("0") << qint64(0);
    }

    void unlockSkipsAFileOutsideTheBounds()
    {
        QFETCH(qint64, iterations);
        SyncDevices devices(1, {TestEntries::make(QStringLiteral("real"))});
        auto hostile = *VaultCrypto::decode(fileOf(devices, 0));
        // A new ID gives the altered vault a file of its own beside the real one. The store saves
        // it without objecting to the count, so it is unlock that has to pass over it.
        hostile.vaultID = QUuid::createUuid();
        hostile.kdfIterations = iterations;
        QVERIFY(devices.device(0).folder.store->save(hostile));

        QElapsedTimer unlockTime;
        unlockTime.start();
        QVERIFY(await(devices[0].unlock(SyncDevices::password.toString())));
        QVERIFY2(unlockTime.elapsed() < 20000, "the unlock waited for the hostile iteration count");
        QCOMPARE(visibleTitles(devices[0]), QStringList {QStringLiteral("real")});
        // The odd file must not change the answer to a wrong password either: the user still gets
        // wrongPassword and not some error about a damaged file.
        QCOMPARE(await(devices[0].unlock(QStringLiteral("wrong password"))),
                 std::unexpected(VaultManager::UnlockError::wrongPassword));
    }

    // Device 1 changes the master password while device 2 holds an unsynced edit: whoever syncs first, both
    // end with the new password and both entries. When both change it, the later change wins everywhere.
    void passwordChangeSurvivesAMerge_data()
    {
        QTest::addColumn<bool>("secondAlsoChanges");
        QTest::addColumn<int>("firstToSync");
        QTest::newRow("change synced first") << false << 0;
        QTest::newRow("edit synced first") << false << 1;
        QTest::newRow("both change, earlier synced first") << true << 0;
        QTest::newRow("both change, later synced first") << true << 1;
    }

    void passwordChangeSurvivesAMerge()
    {
        QFETCH(bool, secondAlsoChanges);
        QFETCH(int, firstToSync);
        SyncDevices devices(2, {TestEntries::make(QStringLiteral("shared"))});
        QVERIFY(await(devices.unlockAll()));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));

        const QString first = QStringLiteral("first new password");
        const QString second = QStringLiteral("second new password");
        // The two password changes are set 100 seconds apart, so that which one is later does not
        // depend on how fast the test runs. Device 2 always acts second, whichever device syncs
        // first.
        devices.clock.set(1'760'000'000);
        QVERIFY(await(devices[0].changeMasterPassword(first)));
        devices.clock.set(1'760'000'100);
        // Added before any further sync, so device 2 holds an unsynced change of its own in all
        // rows and the two vaults have to be merged.
        QVERIFY(devices[1].addEntry(TestEntries::make(QStringLiteral("offline"))));
        if (secondAlsoChanges)
            QVERIFY(await(devices[1].changeMasterPassword(second)));

        const int other = 1 - firstToSync;
        // With device 1 first, it pushes its change, device 2 merges and pushes the result, and
        // device 1 then fetches that. The last run gives device 2 a chance to take whatever the
        // third may have pushed.
        for (int index : {firstToSync, other, firstToSync, other})
            QVERIFY(await(devices[index].syncNow(m_server.client())));

        // The second password was set later, so it has to win even when device 2 syncs first and
        // device 1 brings in the earlier change afterwards.
        const QString winner = secondAlsoChanges ? second : first;
        for (int index : {0, 1}) {
            const auto &store = *devices.device(index).folder.store;
            // Opens the file on disk with the password instead of asking the manager, which could
            // still be working with a key it holds in memory.
            const auto opened = ManagerFixture::openFile(store, devices.vaultID(), winner);
            QVERIFY2(opened, qPrintable(QStringLiteral("device %1 refuses the new password").arg(index + 1)));
            // A file that still opened with an old password would mean that the merge had put the
            // earlier key wrapping back.
            QCOMPARE(ManagerFixture::openFile(store, devices.vaultID(), SyncDevices::password.toString()).error().code,
                     CryptoError::Code::wrongPassword);
            if (secondAlsoChanges)
                QCOMPARE(ManagerFixture::openFile(store, devices.vaultID(), first).error().code,
                         CryptoError::Code::wrongPassword);
            // Deleted entries are listed here too, so a stray tombstone would also fail the
            // comparison.
            QStringList titles;
            for (const VaultEntry &entry : opened->payload.entries)
                titles.append(entry.title);
            titles.sort();
            QCOMPARE(titles, (QStringList {QStringLiteral("offline"), QStringLiteral("shared")}));
        }
    }

    // The server's database goes back to a copy taken earlier, after devices saw later revisions.
    void restoredServerLosesNoEntry()
    {
        SyncDevices devices(3, {TestEntries::make(QStringLiteral("shared"))});
        QVERIFY(await(devices.unlockAll()));
        for (int index : {0, 1, 2})
            QVERIFY(await(devices[index].syncNow(m_server.client())));

        // The copy is made while all three devices agree with the server. Whatever follows is
        // unknown to the backup.
        QTemporaryDir backup;
        QVERIFY(copyDatabase(m_server.databasePath(), backup.path()));

        QVERIFY(devices[0].addEntry(TestEntries::make(QStringLiteral("zero"))));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client()))); // device 2 holds "zero" and is clean

        // If revisions rise by one per push, the backup stands at 1 and the push of "zero" made 2.
        // Device 3's push onto the restored copy then makes 2 again, with other contents. A clean
        // device that compares only the numbers would think itself up to date and never offer
        // "zero" again.
        QVERIFY(restoreDatabase(backup.path(), m_server.databasePath()));

        // Device 3 pushes onto the restored copy; device 1 then has another edit.
        QVERIFY(devices[2].addEntry(TestEntries::make(QStringLiteral("two"))));
        QVERIFY(await(devices[2].syncNow(m_server.client())));
        QVERIFY(devices[0].addEntry(TestEntries::make(QStringLiteral("zero again"))));
        // The first round brings the entries of all devices to the server. Devices that synced
        // early in it have not seen what later ones added, and the second round hands them that.
        for (int round = 0; round < 2; ++round) {
            for (int index : {0, 1, 2})
                QVERIFY(await(devices[index].syncNow(m_server.client())));
        }
        const QStringList all {QStringLiteral("shared"), QStringLiteral("two"), QStringLiteral("zero"),
                               QStringLiteral("zero again")};
        for (int index : {0, 1, 2}) {
            // Checks the file as well as the unlocked manager, since a sync could update one and
            // leave the other behind.
            QCOMPARE(fileTitles(devices, index), all);
            QCOMPARE(visibleTitles(devices[index]), all);
        }
    }

    // A locked device takes over an older copy (it cannot tell without the key); the versions folder keeps
    // the file it replaced, and restoring that brings the entry back to every device.
    void keptVersionBringsBackEntries()
    {
        SyncDevices devices(2, {TestEntries::make(QStringLiteral("shared"))});
        QVERIFY(await(devices.unlockAll()));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));
        // Taken before "added" exists. It is a sound vault under the right key, so no check of its
        // structure or of its authenticity can refuse it later.
        const QByteArray older = fileOf(devices, 0);
        QVERIFY(devices[0].addEntry(TestEntries::make(QStringLiteral("added"))));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        QVERIFY(await(devices[1].syncNow(m_server.client())));
        const QByteArray withEntry = fileOf(devices, 1);

        // The server is handed the older copy back; device 2 is locked and takes it over.
        const QString slot = SyncEngine::slotOf(devices.vaultID());
        const auto current = await(m_server.client().fetch(slot));
        QVERIFY(current && *current);
        // Pushed on the current revision, the old contents get a new number. To the server and to
        // a locked device this looks like an ordinary newer version.
        QVERIFY(await(m_server.client().push(slot, (*current)->revision, older)));
        devices[1].lock();
        QVERIFY(await(devices[1].syncNow(m_server.client())));
        QCOMPARE(fileTitles(devices, 1), QStringList {QStringLiteral("shared")});

        VaultStore &store = *devices.device(1).folder.store;
        const auto versions = store.listVersions(devices.vaultID());
        QVERIFY(!versions.isEmpty());
        // The list begins with the newest version, which must be the exact file that the locked
        // sync has just replaced.
        QCOMPARE(
            ManagerFixture::fileBytes(store.versionsFolderPath(devices.vaultID()) + u'/' + versions.first().fileName),
            withEntry);
        // Old versions are vault files too, so the folder and the files in it are open to their
        // owner only.
        QCOMPARE(modeOf(store.versionsFolderPath(devices.vaultID())), 0700);
        QCOMPARE(modeOf(store.versionsFolderPath(devices.vaultID()) + u'/' + versions.first().fileName), 0600);

        QVERIFY(await(devices[1].unlock(SyncDevices::password.toString())));
        QVERIFY(devices[1].restoreVersion(versions.first().fileName));
        QCOMPARE(visibleTitles(devices[1]), (QStringList {QStringLiteral("added"), QStringLiteral("shared")}));
        // Restoring has to mark the vault dirty. Otherwise the next sync would find nothing to
        // send, and the entry would come back on this device alone.
        QCOMPARE(store.loadSyncState(devices.vaultID()).dirty, true);
        QVERIFY(await(devices[1].syncNow(m_server.client())));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
        for (int index : {0, 1})
            QCOMPARE(fileTitles(devices, index), (QStringList {QStringLiteral("added"), QStringLiteral("shared")}));
        QCOMPARE(restoreUnknown(devices), true);
    }

    void endlessAndTricklingAnswersEndInTime_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("atLeastMs");
        // The deadline of 20 seconds is far away and the cap of 1 MiB is small, so the cap should
        // be reached first. No minimum time is set, because a fast machine may get there almost at
        // once.
        QTest::newRow("endless body") << int(HostileServer::Mode::endless) << 20000 << qint64(1 << 20) << 0;
        // The deadline is a coarse timer, which may fire up to 5 % early.
        QTest::newRow("trickling answer")
            << int(HostileServer::Mode::trickle) << 2000 << SyncClient::defaultMaximumResponseBytes << 1800;
    }

    void endlessAndTricklingAnswersEndInTime()
    {
        QFETCH(int, mode);
        QFETCH(int, deadlineMs);
        QFETCH(qint64, cap);
        QFETCH(int, atLeastMs);
        QTemporaryDir home;
        const auto certificate = TestCertificates::selfSigned(home.path(), QStringLiteral("hostile"));
        QVERIFY(certificate);
        HostileServer server(*certificate, HostileServer::Mode(mode));
        // No port is given, so the system picks a free one, and the client's address below is
        // built from it.
        QVERIFY(server.listen(QHostAddress::LocalHost));

        SyncDevices devices(1, {TestEntries::make(QStringLiteral("kept"))});
        QVERIFY(await(devices.unlockAll()));
        const QByteArray before = fileOf(devices, 0);
        // The certificate is self-signed, so the client is given its fingerprint to recognise the
        // server by.
        SyncClient client(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort())),
                          QStringLiteral("token"), certificate->fingerprint());
        client.setLimits(std::chrono::milliseconds(deadlineMs), cap);

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(await(devices[0].syncNow(client)), false);
        // Five seconds are allowed on top for a busy machine: the trickling answer has to end
        // before 7 seconds, the endless one before 25.
        QVERIFY2(elapsed.elapsed() < deadlineMs + 5000, qPrintable(QString::number(elapsed.elapsed())));
        // For the trickling answer this shows that the deadline ended the sync and not an early
        // failure such as a refused connection: at least 1800 of the 2000 ms must have passed.
        QVERIFY(elapsed.elapsed() >= atLeastMs);
        // An answer that was cut off counts as a network failure in both modes, not as damaged
        // server data, even though its beginning had already arrived.
        QCOMPARE(devices[0].syncMessage(), std::optional(networkFailed));
        QCOMPARE(fileOf(devices, 0), before);
        if (HostileServer::Mode(mode) == HostileServer::Mode::endless)
            QVERIFY(server.bytesSent > cap); // the cap, not the deadline, ended it
    }

    // Locking while a sync waits for a server that never finishes its answer ends that sync at once.
    void lockAbandonsASyncWaitingForTheNetwork()
    {
        QTemporaryDir home;
        const auto certificate = TestCertificates::selfSigned(home.path(), QStringLiteral("hostile"));
        QVERIFY(certificate);
        HostileServer server(*certificate, HostileServer::Mode::trickle);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        SyncDevices devices(1);
        QVERIFY(await(devices.unlockAll()));
        SyncClient client(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort())),
                          QStringLiteral("token"), certificate->fingerprint());

        auto running = devices[0].syncNow(client);
        // The lock must fall while the client is waiting for the rest of the answer. Locking
        // sooner could end the sync before it had reached the network at all.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestSeen, 20000);
        QElapsedTimer elapsed;
        elapsed.start();
        devices[0].lock();
        // The abandoned sync must still finish and report false, so whoever awaits it is not left
        // hanging. No limits are set on this client, so a return within five seconds is put down
        // to the lock.
        QCOMPARE(await(std::move(running)), false);
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(devices[0].syncInProgress(), false);
        // A new run can start at once.
        QVERIFY(await(devices.unlockAll()));
        QVERIFY(await(devices[0].syncNow(m_server.client())));
    }

    void versionsFolderKeepsTheLastTen()
    {
        ManagerFixture::Folder folder;
        const QUuid vaultID = QUuid::createUuid();
        // Twelve versions, numbered 0 to 11 and one second apart. With ten kept, 0 and 1 have to
        // go, which leaves 11 as the first in the list and 2 as the last.
        for (int index = 0; index < 12; ++index)
            QVERIFY(folder.store->keepVersion(vaultID, QByteArray::number(index),
                                              Timestamp::fromSeconds(1'760'000'000 + index)));
        const auto versions = folder.store->listVersions(vaultID);
        QCOMPARE(versions.size(), qsizetype(VaultStore::keptVersions));
        QCOMPARE(
            ManagerFixture::fileBytes(folder.store->versionsFolderPath(vaultID) + u'/' + versions.first().fileName),
            QByteArray("11"));
        QCOMPARE(ManagerFixture::fileBytes(folder.store->versionsFolderPath(vaultID) + u'/' + versions.last().fileName),
                 QByteArray("2"));
        QCOMPARE(versions.first().savedAt, Timestamp::fromSeconds(1'760'000'011));
        // Two kept within one millisecond both stay, in order.
        QVERIFY(folder.store->keepVersion(vaultID, "a", Timestamp::fromSeconds(1'760'000'100)));
        // With the same time as "a", the name cannot come from the time alone, or "b" would
        // overwrite the earlier file. The later one must also be listed first.
        QVERIFY(folder.store->keepVersion(vaultID, "b", Timestamp::fromSeconds(1'760'000'100)));
        QCOMPARE(ManagerFixture::fileBytes(folder.store->versionsFolderPath(vaultID) + u'/'
                                           + folder.store->listVersions(vaultID).first().fileName),
                 QByteArray("b"));
        // The folder holds no vault of its own.
        QCOMPARE(folder.store->listVaultIDs(), QList<QUuid> {});
        // A name that leads out of the versions folder must be refused, because a version is
        // looked up by joining its name to the folder's path.
        QVERIFY(!folder.store->loadVersion(vaultID, QStringLiteral("../x.vault")));
    }

private:
    static bool restoreUnknown(SyncDevices &devices)
    {
        // The name has the form of a version file but no such version is kept, so the manager has
        // to pass on the store's vaultNotFound.
        return devices[1].restoreVersion(QStringLiteral("000000000000001.vault")).error()
            == VaultManager::Error(StoreError::vaultNotFound);
    }

    // The database is copied while the server is stopped, as a backup tool would copy a quiet file.
    bool copyDatabase(const QString &database, const QString &folder)
    {
        // The server is stopped first so that none of the database files changes between one copy
        // and the next.
        m_server.stop();
        bool copied = QFile::copy(database, folder + QStringLiteral("/vaults.sqlite3"));
        // SQLite may keep committed changes in the -wal file that are not yet in the main one, so
        // a copy without it could lack the latest pushes. Either side file may be absent, which is
        // no error.
        for (const char *suffix : {"-wal", "-shm"}) {
            if (QFile::exists(database + QLatin1String(suffix)))
                copied = copied
                    && QFile::copy(database + QLatin1String(suffix),
                                   folder + QStringLiteral("/vaults.sqlite3") + QLatin1String(suffix));
        }
        // The restart stands first in the condition so that it also happens after a failed copy.
        // Otherwise later tests would find no server.
        return m_server.restart() && copied;
    }

    bool restoreDatabase(const QString &folder, const QString &database)
    {
        m_server.stop();
        bool restored = true;
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            // QFile::copy does not overwrite an existing file, so the old one has to go first. It
            // is removed even when the backup has no counterpart, because a leftover -wal from the
            // newer database must not be read together with the older main file.
            QFile::remove(database + suffix);
            const QString copy = folder + QStringLiteral("/vaults.sqlite3") + suffix;
            if (QFile::exists(copy))
                restored = restored && QFile::copy(copy, database + suffix);
        }
        return m_server.restart() && restored;
    }

    // The path of the server program comes from the build as a macro, which has to be a string
    // literal for QStringLiteral to accept it.
    RealSyncServer m_server {QStringLiteral(VELLUMOR_SERVER_BINARY)};
};

QTEST_GUILESS_MAIN(tst_SyncSafety)
#include "tst_SyncSafety.moc"
