/*
 * Runs the command line and a VaultManager, or the store directly, on one temporary folder and
 * checks that each side can read what the other wrote. Passwords are fed to the tool as input
 * lines, the one that opens the vault first and new or second ones after it. Results are judged by
 * exit code, by message, and by the vault files themselves, either opened again or compared byte
 * for byte with a copy read before the run. Test bodies build their own ManagerFixture::Folder, so
 * no case depends on files left by another.
 */
#include "CliFixture.h"
#include "ManagerFixture.h"
#include "TestEntries.h"
#include "WorkerThreads.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QtTest>

using namespace CliFixture;
using namespace Qt::StringLiterals;

namespace {
// The two must differ: the tests tell the vaults apart by which password opens them.
const QString realPassword = u"interop real"_s;
const QString decoyPassword = u"interop decoy"_s;

// Keeps the order of the entries, so comparing two results checks the sorting as well as the
// content.
QStringList titlesOf(const QList<VaultEntry> &entries)
{
    QStringList titles;
    for (const VaultEntry &entry : entries)
        titles.append(entry.title);
    return titles;
}

// Reads the JSON array printed by "list --json". An element without a title gives an empty string
// instead of being dropped, so it shows up as a mismatch.
QStringList titlesOf(const Result &listed)
{
    QStringList titles;
    for (const QJsonValue &value : listed.json().array())
        titles.append(value.toObject().value(u"title"_s).toString());
    return titles;
}
} // namespace

// The command line and the application share one vault folder: what one writes, the other opens.
class tst_CliInterop : public QObject
{
    Q_OBJECT

private slots:
    void vaultsMadeByTheCliOpenInTheManager();
    void vaultsMadeByTheManagerOpenInTheCli();
    void passwdChangesOnlyTheOpenedVault();
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once per
    // row.
    void passwdRefuses_data();
    void passwdRefuses();
    void passwdRefusesAnotherVaultsPassword_data();
    void passwdRefusesAnotherVaultsPassword();
    void linkTiesTheDecoyToTheVaultThatOpens_data();
    void linkTiesTheDecoyToTheVaultThatOpens();
    void cleanupTestCase();
};

void tst_CliInterop::vaultsMadeByTheCliOpenInTheManager()
{
    ManagerFixture::Folder folder;
    CLI_VERIFY_EXIT(runIn(folder.path(), {u"init"_s}, lines({realPassword, decoyPassword})), 0);
    // The decoy's titles are taken from the tool first and serve as the reference for what the
    // manager shows further down.
    const Result decoyList = runIn(folder.path(), {u"list"_s, u"--json"_s}, lines({decoyPassword}));
    CLI_VERIFY_EXIT(decoyList, 0);

    VaultManager manager(folder.store, u"Desk"_s, BiometricEnrollmentQuery::none());
    // The folder already holds vaults, so the manager starts locked rather than waiting for a
    // first setup.
    QCOMPARE(manager.phase(), VaultManager::Phase::locked);
    QVERIFY(QCoro::waitFor(manager.unlock(realPassword)));
    QVERIFY(manager.entries().isEmpty());
    // Copied out before lock(), because it is compared after the other vault has been opened.
    const QUuid realID = *manager.vaultID();
    manager.lock();

    QVERIFY(QCoro::waitFor(manager.unlock(decoyPassword)));
    // A different ID proves that the second password opened the other vault, not the same one
    // again.
    QVERIFY(*manager.vaultID() != realID);
    QCOMPARE(titlesOf(manager.entries()), titlesOf(decoyList));
}

void tst_CliInterop::vaultsMadeByTheManagerOpenInTheCli()
{
    ManagerFixture::Folder folder;
    VaultManager manager(folder.store, u"Desk"_s, BiometricEnrollmentQuery::none());
    QVERIFY(QCoro::waitFor(manager.setup(realPassword, decoyPassword, {})));
    QVERIFY(QCoro::waitFor(manager.unlock(realPassword)));
    QVERIFY(manager.addEntry(TestEntries::make(u"Made in the app"_s)));

    // The manager stays unlocked during this run, so the file changes underneath an open vault.
    // The first input line opens the vault, the second becomes the new entry's password.
    const Result added = runIn(folder.path(), {u"add"_s, u"--title"_s, u"Made on the command line"_s},
                               lines({realPassword, u"cli secret"_s}));
    CLI_VERIFY_EXIT(added, 0);
    const Result listed = runIn(folder.path(), {u"list"_s, u"--json"_s}, lines({realPassword}));
    CLI_VERIFY_EXIT(listed, 0);
    QCOMPARE(titlesOf(listed), (QStringList {u"Made in the app"_s, u"Made on the command line"_s}));

    // The application's next change keeps what the command line wrote meanwhile.
    QVERIFY(manager.addEntry(TestEntries::make(u"Again in the app"_s)));
    // Locking and unlocking makes the comparison about what reached the file, not about the list
    // the manager held in memory. The expected order follows the titles, not the time of adding:
    // "Again in the app" was added last and comes first.
    manager.lock();
    QVERIFY(QCoro::waitFor(manager.unlock(realPassword)));
    QCOMPARE(titlesOf(manager.entries()),
             (QStringList {u"Again in the app"_s, u"Made in the app"_s, u"Made on the command line"_s}));
}

void tst_CliInterop::passwdChangesOnlyTheOpenedVault()
{
    ManagerFixture::Folder folder;
    const QUuid realID
        = ManagerFixture::writeQuickVault(*folder.store, realPassword, {TestEntries::make(u"Kept"_s)}).vaultID;
    const QUuid decoyID = ManagerFixture::writeQuickVault(*folder.store, decoyPassword).vaultID;
    // Whole file contents, not just entries: sealing a vault again changes its bytes even when its
    // entries stay the same, so equality shows that the file was not rewritten.
    const QByteArray decoyFile = ManagerFixture::fileBytes(folder.store->vaultFilePath(decoyID));

    const Result changed = runIn(folder.path(), {u"passwd"_s}, lines({realPassword, u"new master"_s}));
    CLI_VERIFY_EXIT(changed, 0);
    QCOMPARE(ManagerFixture::fileBytes(folder.store->vaultFilePath(decoyID)), decoyFile);

    VaultManager manager(folder.store, u"Desk"_s, BiometricEnrollmentQuery::none());
    // The old password has to fail before the new one is tried; otherwise a tool that left both
    // working would pass.
    QCOMPARE(QCoro::waitFor(manager.unlock(realPassword)).error(), VaultManager::UnlockError::wrongPassword);
    QVERIFY(QCoro::waitFor(manager.unlock(u"new master"_s)));
    // The ID and the entry survive, so the vault was sealed again under the new password and not
    // replaced by a new one.
    QCOMPARE(*manager.vaultID(), realID);
    QCOMPARE(titlesOf(manager.entries()), QStringList {u"Kept"_s});
    // A changed password has to reach the server like any other edit, hence the dirty mark.
    QVERIFY(folder.store->loadSyncState(realID).dirty);
}

void tst_CliInterop::passwdRefuses_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Exit code 1 stands for unusable input and 2 for a password that opens nothing. "abc" has 3
    // characters, one below the minimum of 4.
    QTest::newRow("new password of 3 characters")
        << QStringList {realPassword, u"abc"_s} << 1 << u"密码至少 4 位（建议 8 位以上）"_s;
    QTest::newRow("wrong current password") << QStringList {u"not it"_s, u"new master"_s} << 2 << u"密码不正确"_s;
    // The input ends after the current password, so the message has to name the line that is
    // lacking.
    QTest::newRow("no new password") << QStringList {realPassword} << 1 << u"缺少输入：新主密码"_s;
}

void tst_CliInterop::passwdRefuses()
{
    QFETCH(QStringList, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    ManagerFixture::Folder folder;
    const QUuid realID = ManagerFixture::writeQuickVault(*folder.store, realPassword).vaultID;
    const QByteArray before = ManagerFixture::fileBytes(folder.store->vaultFilePath(realID));
    const Result refused = runIn(folder.path(), {u"passwd"_s}, lines(input));
    CLI_VERIFY_EXIT(refused, exitCode);
    // Compares the beginning only, which leaves room for further text after the message.
    QVERIFY2(refused.errText().startsWith(message), refused.err.constData());
    QCOMPARE(ManagerFixture::fileBytes(folder.store->vaultFilePath(realID)), before);
}

void tst_CliInterop::passwdRefusesAnotherVaultsPassword_data()
{
    QTest::addColumn<bool>("fromReal");
    QTest::newRow("real vault takes the decoy password") << true;
    QTest::newRow("decoy vault takes the real password") << false;
}

// Were two vaults to share a password, it could no longer tell which one to open, so passwd must
// refuse it from either side and leave both files as they were.
void tst_CliInterop::passwdRefusesAnotherVaultsPassword()
{
    QFETCH(bool, fromReal);
    ManagerFixture::Folder folder;
    const QUuid realID = ManagerFixture::writeQuickVault(*folder.store, realPassword).vaultID;
    const QUuid decoyID = ManagerFixture::writeQuickVault(*folder.store, decoyPassword).vaultID;
    const QByteArray realFile = ManagerFixture::fileBytes(folder.store->vaultFilePath(realID));
    const QByteArray decoyFile = ManagerFixture::fileBytes(folder.store->vaultFilePath(decoyID));

    // The first line picks the vault to open, the second is the wanted new password, which already
    // belongs to the other vault.
    const QStringList input
        = fromReal ? QStringList {realPassword, decoyPassword} : QStringList {decoyPassword, realPassword};
    const Result refused = runIn(folder.path(), {u"passwd"_s}, lines(input));
    CLI_VERIFY_EXIT(refused, 1);
    // The same words whichever vault was opened.
    QCOMPARE(refused.errText().trimmed(), u"修改失败：这个密码不能使用，请换一个"_s);
    QCOMPARE(ManagerFixture::fileBytes(folder.store->vaultFilePath(realID)), realFile);
    QCOMPARE(ManagerFixture::fileBytes(folder.store->vaultFilePath(decoyID)), decoyFile);
}

void tst_CliInterop::linkTiesTheDecoyToTheVaultThatOpens_data()
{
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("other");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("linked");
    QTest::newRow("both passwords") << realPassword << decoyPassword << 0 << true;
    QTest::newRow("wrong decoy password") << realPassword << u"not a vault's"_s << 2 << false;
    QTest::newRow("wrong master password") << u"not a vault's"_s << decoyPassword << 2 << false;
    // The master password given again opens no second vault, so it counts as a wrong decoy
    // password and ends with 2.
    QTest::newRow("the same password twice") << realPassword << realPassword << 2 << false;
}

// Runs link with two passwords and then looks into the real vault for the link and at the decoy's
// file for a rewrite. Refused rows must leave both without a trace.
void tst_CliInterop::linkTiesTheDecoyToTheVaultThatOpens()
{
    QFETCH(QString, master);
    QFETCH(QString, other);
    QFETCH(int, exitCode);
    QFETCH(bool, linked);
    ManagerFixture::Folder folder;
    const auto real = ManagerFixture::writeQuickVault(*folder.store, realPassword);
    const auto decoy = ManagerFixture::writeQuickVault(*folder.store, decoyPassword, {TestEntries::make(u"sample"_s)});
    const QByteArray decoyFile = ManagerFixture::fileBytes(folder.store->vaultFilePath(decoy.vaultID));

    CLI_VERIFY_EXIT(runIn(folder.path(), {u"link"_s}, lines({master, other})), exitCode);
    // Opened with the real password in all rows, including the one where the tool was given a
    // wrong master password.
    const auto stored = ManagerFixture::openFile(*folder.store, real.vaultID, realPassword);
    QVERIFY(stored);
    QCOMPARE(stored->payload.linkedVaults.size(), linked ? 1 : 0);
    // Compares two booleans: the decoy file must have changed when linked is true and must be
    // identical when it is false.
    QCOMPARE(ManagerFixture::fileBytes(folder.store->vaultFilePath(decoy.vaultID)) != decoyFile, linked);
    if (!linked)
        return;
    QCOMPARE(stored->payload.linkedVaults[0].vaultID, decoy.vaultID);
    // An edit on the command line now seals the decoy afresh too; its entries stay.
    const QByteArray decoyLinked = ManagerFixture::fileBytes(folder.store->vaultFilePath(decoy.vaultID));
    // The input holds the real password and the entry's password but not the decoy's, so the link
    // alone must be enough to seal the decoy again.
    CLI_VERIFY_EXIT(runIn(folder.path(), {u"add"_s, u"--title"_s, u"later"_s}, lines({realPassword, u"pw"_s})), 0);
    QVERIFY(ManagerFixture::fileBytes(folder.store->vaultFilePath(decoy.vaultID)) != decoyLinked);
    QCOMPARE(titlesOf(ManagerFixture::openFile(*folder.store, decoy.vaultID, decoyPassword)->payload.entries),
             QStringList {u"sample"_s});
}

void tst_CliInterop::cleanupTestCase()
{
    // The manager derived keys on the pool here: its threads must be gone before the process exits.
    QThreadPool::globalInstance()->waitForDone();
    // Comes after waitForDone(), since the pool has to finish its work before its threads can end.
    WorkerThreads::waitUntilGone();
}

// A main() without a GUI application, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_CliInterop)
#include "tst_CliInterop.moc"
