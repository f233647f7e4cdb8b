/*
 * Runs init as a user would on a new folder and checks the files it leaves, the sync state and
 * which password opens which vault. One setup is made up front and shared by the tests that just
 * read it; tests that need another outcome use a folder of their own. Refused setups must end with
 * the right message and leave nothing on disk.
 */
#include "CliFixture.h"
#include "ManagerFixture.h"

#include <QJsonArray>
#include <QtTest>

using namespace CliFixture;

namespace {
// A trailing space: passwords are taken exactly as typed, only the line break is removed.
const QString realPassword = QStringLiteral("master passphrase ");
const QString decoyPassword = QStringLiteral("decoy passphrase");

// Names of vault and sync state files, sorted, so that two snapshots of a folder can be compared
// directly. Contents are not looked at.
QStringList vaultFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.vault"), QStringLiteral("*.syncstate")}, QDir::Files, QDir::Name);
}
} // namespace

// First-run setup from the command line: the setup wizard's rules and messages, two vaults, and
// each password opening its own.
class tst_CliSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initWritesTwoVaultsDueForPush();
    void eachPasswordOpensItsOwnVault_data();
    void eachPasswordOpensItsOwnVault();
    void noSamplesLeavesTheDecoyVaultEmpty();
    void initRefusesPasswords_data();
    void initRefusesPasswords();
    void initLeavesAnExistingVaultFolderAlone();

private:
    // One setup with sample entries, shared by the tests that only read it.
    ManagerFixture::Folder m_created;
    Result m_init;
};

// Stores the result without checking it. The tests that rely on this setup verify the exit code
// themselves, so a failed init is reported there.
void tst_CliSetup::initTestCase()
{
    m_init = runIn(m_created.path(), {QStringLiteral("init")}, lines({realPassword, decoyPassword}));
}

void tst_CliSetup::initWritesTwoVaultsDueForPush()
{
    CLI_VERIFY_EXIT(m_init, 0);
    // A successful init prints nothing to standard output.
    QVERIFY(m_init.out.isEmpty());
    const QList<QUuid> ids = m_created.store->listVaultIDs();
    QCOMPARE(ids.size(), 2);
    // Two vaults with one .vault and one .syncstate file each make 4.
    QCOMPARE(vaultFiles(m_created.path()).size(), 4);
    for (const QUuid &id : ids) {
        const SyncState state = m_created.store->loadSyncState(id);
        // Dirty together with revision 0 means never synced: the first sync has to push both
        // vaults.
        QVERIFY(state.dirty);
        QCOMPARE(state.lastSyncedServerRevision, 0);
    }
}

void tst_CliSetup::eachPasswordOpensItsOwnVault_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("minimumEntries");
    QTest::addColumn<int>("maximumEntries");

    QTest::newRow("real vault starts empty") << lines({realPassword}) << 0 << 0 << 0;
    // Built by hand instead of with lines() to end in CR LF. Both characters must go while the
    // space before them stays, or the password would not match.
    QTest::newRow("CR LF is a line break too") << (realPassword.toUtf8() + "\r\n") << 0 << 0 << 0;
    // A range, so the test does not depend on the exact number of samples.
    QTest::newRow("decoy vault holds the samples") << lines({decoyPassword}) << 0 << 8 << 13;
    // Without its trailing space the password must fail, which shows that the tool does not trim
    // what it reads.
    QTest::newRow("trimmed real password is another password") << lines({realPassword.trimmed()}) << 2 << 0 << 0;
    QTest::newRow("wrong password") << lines({QStringLiteral("not the password")}) << 2 << 0 << 0;
}

void tst_CliSetup::eachPasswordOpensItsOwnVault()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(int, minimumEntries);
    QFETCH(int, maximumEntries);
    CLI_VERIFY_EXIT(m_init, 0);

    const Result listed = runIn(m_created.path(), {QStringLiteral("list"), QStringLiteral("--json")}, input);
    CLI_VERIFY_EXIT(listed, exitCode);
    // A refused list prints no JSON at all, and the message is the same for a near miss as for a
    // wholly wrong password.
    if (exitCode != 0) {
        QVERIFY(listed.out.isEmpty());
        QCOMPARE(listed.errText().trimmed(), QStringLiteral("密码不正确"));
        return;
    }
    const QJsonArray entries = listed.json().array();
    QVERIFY2(entries.size() >= minimumEntries && entries.size() <= maximumEntries, listed.out.constData());
}

void tst_CliSetup::noSamplesLeavesTheDecoyVaultEmpty()
{
    ManagerFixture::Folder folder;
    const Result init = runIn(folder.path(), {QStringLiteral("init"), QStringLiteral("--no-samples")},
                              lines({realPassword, decoyPassword}));
    CLI_VERIFY_EXIT(init, 0);
    // The option leaves out the entries, not the vault: there are still two, and the decoy
    // password opens an empty one.
    QCOMPARE(folder.store->listVaultIDs().size(), 2);
    const Result listed
        = runIn(folder.path(), {QStringLiteral("list"), QStringLiteral("--json")}, lines({decoyPassword}));
    CLI_VERIFY_EXIT(listed, 0);
    QCOMPARE(listed.json().array().size(), 0);
}

void tst_CliSetup::initRefusesPasswords_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    const QString tooShort = QStringLiteral("密码至少 4 位（建议 8 位以上）");
    QTest::newRow("master of 3 characters") << lines({QStringLiteral("abc"), decoyPassword}) << tooShort;
    // Three characters but nine bytes in UTF-8. Counting bytes would let this password through.
    QTest::newRow("master of 3 Chinese characters") << lines({QStringLiteral("锁住秘"), decoyPassword}) << tooShort;
    // The master password passes here, so the message has to name the decoy password.
    QTest::newRow("decoy of 3 characters")
        << lines({realPassword, QStringLiteral("abc")}) << QStringLiteral("迷惑密码至少 4 位");
    // Too short is reported before equal, even when the two are the same.
    QTest::newRow("both of 3 equal characters") << lines({QStringLiteral("abc"), QStringLiteral("abc")}) << tooShort;
    QTest::newRow("decoy equal to master")
        << lines({realPassword, realPassword}) << QStringLiteral("迷惑密码必须与主密码不同");
    // The first spells é as one code point, U+00E9, the second as e followed by the combining
    // accent U+0301. They look the same and are canonically equivalent, so a plain comparison of
    // code points would wrongly accept them as two passwords.
    QTest::newRow("decoy canonically equal to master")
        << lines({QStringLiteral("caf\u00e9 au lait"), QStringLiteral("cafe\u0301 au lait")})
        << QStringLiteral("迷惑密码必须与主密码不同");
    // One line short and no line at all are told apart: the message names the first password that
    // could not be read.
    QTest::newRow("no decoy line") << lines({realPassword}) << QStringLiteral("缺少输入：迷惑密码");
    QTest::newRow("no input at all") << QByteArray() << QStringLiteral("缺少输入：主密码");
    // The bytes FF and FE cannot occur in UTF-8. The hex escape ends before the "w", which is not
    // a hex digit.
    QTest::newRow("master not UTF-8") << QByteArray("pass\xff\xfeword\n") + decoyPassword.toUtf8() + '\n'
                                      << QStringLiteral("主密码不是有效的 UTF-8 文本");
}

void tst_CliSetup::initRefusesPasswords()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);

    ManagerFixture::Folder folder;
    const Result init = runIn(folder.path(), {QStringLiteral("init")}, input);
    CLI_VERIFY_EXIT(init, 1);
    QVERIFY2(init.errText().startsWith(message), init.err.constData());
    // The checks come before any writing, so a refusal must not leave even one of the two vaults
    // behind.
    QVERIFY(vaultFiles(folder.path()).isEmpty());
}

void tst_CliSetup::initLeavesAnExistingVaultFolderAlone()
{
    ManagerFixture::Folder folder;
    // A single vault with an unrelated password is enough for init to refuse the folder.
    ManagerFixture::writeQuickVault(*folder.store, QStringLiteral("existing"));
    const QStringList before = vaultFiles(folder.path());

    const Result init = runIn(folder.path(), {QStringLiteral("init")}, lines({realPassword, decoyPassword}));
    // Both passwords are acceptable, so the exit code is 5 for the state of the folder and not 1
    // for bad input.
    CLI_VERIFY_EXIT(init, 5);
    QCOMPARE(vaultFiles(folder.path()), before);
}

QTEST_GUILESS_MAIN(tst_CliSetup)
#include "tst_CliSetup.moc"
