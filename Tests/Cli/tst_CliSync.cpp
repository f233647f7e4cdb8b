// vellumor-cli sync and sync-config against the real vellumor-server, inside a private D-Bus session
// with its own keyring (the saved token lives there).
#include "CliFixture.h"
#include "ManagerFixture.h"
#include "RealSyncServer.h"
#include "TestEntries.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace CliFixture;
using namespace Qt::StringLiterals;

namespace {
const QString password = QStringLiteral("cli sync password");
const QString token = RealSyncServer::token.toString();

// The key under which a vault appears in the JSON output of sync: its ID in capitals, without
// braces.
QString slotOf(const QUuid &vaultID)
{
    return vaultID.toString(QUuid::WithoutBraces).toUpper();
}

// Every byte the tool wrote under a home folder, to search for what must not be there.
QByteArray everythingUnder(const QString &folder)
{
    QByteArray all;
    // Hidden entries are included because settings usually live in dot folders such as .config;
    // without the flag the search would pass by skipping them.
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}
} // namespace

// One server runs for the whole class, while the folder and vault are made anew for each test.
// Results are therefore looked up under the slot of the current vault.
class tst_CliSync : public QObject
{
    Q_OBJECT

private slots:
    // When the server does not start, this failure keeps the other tests from running.
    void initTestCase() { QVERIFY(m_server.start()); }

    // Qt Test calls this before each test function and each data row, so no row sees the sync
    // state of an earlier one. Assigning the pointer also destroys the previous folder.
    void init()
    {
        m_folder = std::make_unique<ManagerFixture::Folder>();
        m_vaultID = ManagerFixture::writeQuickVault(*m_folder->store, password, {TestEntries::make(u"mail"_s)}).vaultID;
    }

    // The same command runs twice on an unchanged vault. The second run can report "upToDate" only
    // if the first one left a record of what it pushed.
    void oneOffServerPushesThenIsUpToDate()
    {
        const QStringList arguments {u"sync"_s,  u"--server"_s,   m_server.url().toString(),
                                     u"--pin"_s, pinWithColons(), u"--json"_s};
        const Result first = runIn(m_folder->path(), arguments, lines({password, token}));
        CLI_VERIFY_EXIT(first, 0);
        QCOMPARE(first.json().object().value(slotOf(m_vaultID)).toString(), u"pushed"_s);

        const Result second = runIn(m_folder->path(), arguments, lines({password, token}));
        CLI_VERIFY_EXIT(second, 0);
        QCOMPARE(second.json().object().value(slotOf(m_vaultID)).toString(), u"upToDate"_s);
    }

    void refusedRunsSayWhy_data()
    {
        QTest::addColumn<QString>("masterPassword");
        QTest::addColumn<QString>("serverToken");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        // An empty pin stands for the server's real fingerprint, filled in by the test. An empty
        // error means that the text of the message is not checked.
        QTest::newRow("wrong token") << password << u"not the token"_s << QString() << 4 << u"服务器拒绝了 Token"_s;
        // 64 hex digits that do not belong to the server's certificate: the token is right, so the
        // pin alone must stop the sync.
        QTest::newRow("another certificate") << password << token << QString(64, u'a') << 4 << QString();
        QTest::newRow("wrong password") << u"not it"_s << token << QString() << 2 << u"密码不正确"_s;
    }

    void refusedRunsSayWhy()
    {
        QFETCH(QString, masterPassword);
        QFETCH(QString, serverToken);
        QFETCH(QString, pin);
        QFETCH(int, exitCode);
        QFETCH(QString, error);

        const Result result = runIn(m_folder->path(),
                                    {u"sync"_s, u"--server"_s, m_server.url().toString(), u"--pin"_s,
                                     pin.isEmpty() ? m_server.certificate().fingerprint() : pin, u"--json"_s},
                                    lines({masterPassword, serverToken}));
        CLI_VERIFY_EXIT(result, exitCode);
        // With exit code 4 the vault's slot in the JSON holds an object with an "error" text,
        // where a successful sync puts a plain string. A wrong password is reported on the error
        // output instead.
        if (exitCode == 4) {
            const QJsonObject outcome = result.json().object().value(slotOf(m_vaultID)).toObject();
            QVERIFY2(outcome.contains(u"error"_s), result.out.constData());
            if (!error.isEmpty())
                QCOMPARE(outcome.value(u"error"_s).toString(), error);
        } else {
            QVERIFY2(result.errText().contains(error), result.err.constData());
        }
        // A refused run must not count as a sync: the revision stays at 0.
        QCOMPARE(m_folder->store->loadSyncState(m_vaultID).lastSyncedServerRevision, 0);
    }

    void savedSettingsKeepTheTokenInTheKeyring()
    {
        // One home folder for all runs of this test, so that settings saved by one run are found
        // by the next.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Result unconfigured
            = run({u"--vault-dir"_s, m_folder->path(), u"sync"_s}, lines({password}), home.path());
        CLI_VERIFY_EXIT(unconfigured, 5);
        // The message has to point the user to the command that sets up syncing.
        QVERIFY(unconfigured.errText().contains(u"sync-config"_s));

        // Blanks around the address and the token go, the pin loses its ":" and its capitals.
        const Result configured = run({u"sync-config"_s, u"--server"_s, u"  "_s + m_server.url().toString() + u"\t"_s,
                                       u"--pin"_s, pinWithColons().toUpper()},
                                      lines({u" "_s + token + u" "_s}), home.path());
        CLI_VERIFY_EXIT(configured, 0);
        // The home folder may keep the address and the pin, but the token must not show up in any
        // file there.
        QVERIFY(!everythingUnder(home.path()).contains(token.toUtf8()));

        // Neither a server nor a token is given, just the master password, so both must come from
        // what sync-config saved.
        const Result synced
            = run({u"--vault-dir"_s, m_folder->path(), u"sync"_s, u"--json"_s}, lines({password}), home.path());
        CLI_VERIFY_EXIT(synced, 0);
        QCOMPARE(synced.json().object().value(slotOf(m_vaultID)).toString(), u"pushed"_s);

        // Switched off, the saved settings no longer sync.
        const Result disabled = run({u"sync-config"_s, u"--server"_s, m_server.url().toString(), u"--pin"_s,
                                     m_server.certificate().fingerprint(), u"--disable"_s},
                                    lines({token}), home.path());
        CLI_VERIFY_EXIT(disabled, 0);
        // Ends with 5, the same code as before anything was configured.
        const Result refused = run({u"--vault-dir"_s, m_folder->path(), u"sync"_s}, lines({password}), home.path());
        CLI_VERIFY_EXIT(refused, 5);
    }

    // A sync kept the file it replaced; the commands list it and bring its entries back.
    void keptVersionsAreListedAndRestored()
    {
        // Builds the history by hand, without the server: the kept version holds "mail" and
        // "lost", the current file just "mail".
        ManagerFixture::Folder folder;
        auto vault = ManagerFixture::writeQuickVault(*folder.store, password,
                                                     {TestEntries::make(u"mail"_s), TestEntries::make(u"lost"_s)});
        const QByteArray earlier = ManagerFixture::fileBytes(folder.store->vaultFilePath(vault.vaultID));
        QVERIFY(folder.store->keepVersion(vault.vaultID, earlier, Timestamp::fromSeconds(1'760'000'000)));
        // Drops "lost" from the payload in memory; sealing and saving then replaces the file whose
        // bytes were kept above.
        vault.payload.entries.removeLast();
        QVERIFY(folder.store->save(*vault.seal()));

        const Result listed = runIn(folder.path(), {u"versions"_s}, lines({password}));
        CLI_VERIFY_EXIT(listed, 0);
        // Numbering starts at 1 and a tab follows the number. The count of 2 entries belongs to
        // the kept version, as the current file has one.
        QVERIFY2(listed.outText().startsWith(u"1\t"_s), listed.out.constData());
        QVERIFY2(listed.outText().contains(u"2 个条目"_s), listed.out.constData());

        // Has to run before the successful restore: there is one kept version now, but the restore
        // adds a second and would make number 2 valid.
        CLI_VERIFY_EXIT(runIn(folder.path(), {u"restore-version"_s, u"2"_s}, lines({password})), 1);
        const Result restored = runIn(folder.path(), {u"restore-version"_s, u"1"_s}, lines({password}));
        CLI_VERIFY_EXIT(restored, 0);
        const Result shown = runIn(folder.path(), {u"list"_s}, lines({password}));
        CLI_VERIFY_EXIT(shown, 0);
        QVERIFY2(shown.outText().contains(u"lost"_s), shown.out.constData());
        const SyncState state = folder.store->loadSyncState(vault.vaultID);
        // The restored content differs from what any server may hold, so it must be marked as due
        // for a push.
        QVERIFY(state.dirty);
        QCOMPARE(state.lastSyncedServerRevision, 0);
        // The file it replaced is kept in turn.
        QCOMPARE(folder.store->listVersions(vault.vaultID).size(), qsizetype(2));
        QVERIFY(runIn(folder.path(), {u"--help"_s}).outText().contains(u"restore-version NUMBER"_s));
    }

private:
    // Writes the fingerprint in pairs, "a1b2c3" becoming "a1:b2:c3", to check that sync and
    // sync-config accept this common notation.
    QString pinWithColons() const
    {
        const QString plain = m_server.certificate().fingerprint();
        QStringList pairs;
        for (qsizetype at = 0; at < plain.size(); at += 2)
            pairs.append(plain.mid(at, 2));
        return pairs.join(u':');
    }

    // The path of the server program is compiled in as a macro.
    RealSyncServer m_server {QStringLiteral(VELLUMOR_SERVER_BINARY)};
    // Held by pointer so that init() can swap in a new folder before each test.
    std::unique_ptr<ManagerFixture::Folder> m_folder;
    QUuid m_vaultID;
};

QTEST_GUILESS_MAIN(tst_CliSync)
#include "tst_CliSync.moc"
