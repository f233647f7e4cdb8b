/*
 * Runs the command-line program with chosen arguments and standard input, then judges it by exit
 * status, output streams and the files left on disk. Exit 0 is success, 1 a refused command line
 * and 2 a missing vault. One vault is written before the tests and its bytes are kept; the
 * usage-error rows compare the file with that copy, and the double-dash test reads an entry from
 * it. The tests on missing vaults and on the default folder build temporary folders of their own,
 * so they leave the shared vault alone.
 */
#include "CliFixture.h"
#include "ManagerFixture.h"
#include "TestEntries.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace CliFixture;
using namespace Qt::StringLiterals;

namespace {
const QString password = u"usage password"_s;
} // namespace

// The command line itself: usage errors, help, and which vault folder a command works on.
class tst_CliUsage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so both members below are filled by the time
    // a test reads them.
    void initTestCase();
    void usageErrorsRunNothing_data();
    void usageErrorsRunNothing();
    void helpIsInEnglishOnStandardOutput_data();
    void helpIsInEnglishOnStandardOutput();
    void withoutAVaultNothingIsAskedOrCreated_data();
    void withoutAVaultNothingIsAskedOrCreated();
    void theApplicationsFolderIsTheDefault();
    void optionsEndAtDoubleDash();

private:
    ManagerFixture::Folder m_folder;
    // The vault file as first written. It stays valid only while no test changes the vault in
    // m_folder.
    QByteArray m_vaultFile;
};

void tst_CliUsage::initTestCase()
{
    // A title that looks like an option, needed by optionsEndAtDoubleDash.
    VaultEntry dash = TestEntries::make(u"--reveal"_s);
    const auto vault = ManagerFixture::writeQuickVault(*m_folder.store, password, {TestEntries::make(u"Mail"_s), dash});
    m_vaultFile = ManagerFixture::fileBytes(m_folder.store->vaultFilePath(vault.vaultID));
}

void tst_CliUsage::usageErrorsRunNothing_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no command") << QStringList {};
    QTest::newRow("unknown command") << QStringList {u"lsit"_s};
    QTest::newRow("unknown global option") << QStringList {u"--vault"_s, u"x"_s, u"list"_s};
    QTest::newRow("unknown option") << QStringList {u"list"_s, u"--all"_s};
    // --reveal belongs to show, so options have to be checked per command and not against one
    // common list.
    QTest::newRow("option of another command") << QStringList {u"list"_s, u"--reveal"_s};
    QTest::newRow("short option") << QStringList {u"list"_s, u"-j"_s};
    QTest::newRow("missing value") << QStringList {u"list"_s, u"--search"_s};
    QTest::newRow("repeated option") << QStringList {u"list"_s, u"--json"_s, u"--json"_s};
    QTest::newRow("unknown filter") << QStringList {u"list"_s, u"--filter"_s, u"recent"_s};
    QTest::newRow("missing ENTRY") << QStringList {u"show"_s};
    QTest::newRow("two ENTRY arguments") << QStringList {u"show"_s, u"Mail"_s, u"Other"_s};
    QTest::newRow("argument to a command without one") << QStringList {u"list"_s, u"Mail"_s};
    // The argument is the vault's real password, which gives the check that errors do not repeat
    // it something to find.
    QTest::newRow("password from an argument") << QStringList {u"list"_s, u"--password"_s, password};
    QTest::newRow("add without a title") << QStringList {u"add"_s, u"--generate"_s};
    QTest::newRow("edit with nothing to change") << QStringList {u"edit"_s, u"Mail"_s};
    QTest::newRow("edit --password with --generate")
        << QStringList {u"edit"_s, u"Mail"_s, u"--password"_s, u"--generate"_s};
    QTest::newRow("edit --favorite with --no-favorite")
        << QStringList {u"edit"_s, u"Mail"_s, u"--favorite"_s, u"--no-favorite"_s};
    QTest::newRow("export without a format") << QStringList {u"export"_s};
    QTest::newRow("sync server without pin") << QStringList {u"sync"_s, u"--server"_s, u"https://127.0.0.1:8484"_s};
    QTest::newRow("sync-config without pin")
        << QStringList {u"sync-config"_s, u"--server"_s, u"https://127.0.0.1:8484"_s};
}

void tst_CliUsage::usageErrorsRunNothing()
{
    QFETCH(QStringList, arguments);
    // The password is there: a command that went ahead would open the vault and succeed.
    const Result refused = runIn(m_folder.path(), arguments, lines({password, password, password}));
    CLI_VERIFY_EXIT(refused, 1);
    QVERIFY(refused.out.isEmpty());
    QVERIFY(!refused.err.isEmpty());
    QVERIFY(!refused.errText().contains(password));
    // The filter matches names that contain ".vault", so a second vault or a copy with a longer
    // name would raise the count above one.
    QCOMPARE(m_folder.fileNames().filter(u".vault"_s).size(), 1);
    // Comparing contents catches a file rewritten in place, which the count above would miss.
    QCOMPARE(ManagerFixture::fileBytes(m_folder.store->vaultFilePath(m_folder.store->listVaultIDs().constFirst())),
             m_vaultFile);
}

void tst_CliUsage::helpIsInEnglishOnStandardOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("--help") << QStringList {u"--help"_s} << u"sync-config --server URL --pin FINGERPRINT"_s;
    QTest::newRow("help") << QStringList {u"help"_s} << u"Exit status:"_s;
    QTest::newRow("help list") << QStringList {u"help"_s, u"list"_s} << u"--filter all|favorites|totp"_s;
    // show without an ENTRY is a usage error, yet with --help it must exit 0: help is answered
    // before the arguments are found incomplete.
    QTest::newRow("show --help") << QStringList {u"show"_s, u"--help"_s} << u"--reveal"_s;
    QTest::newRow("short help after a command") << QStringList {u"totp"_s, u"-h"_s} << u"--at UNIX_SECONDS"_s;
}

void tst_CliUsage::helpIsInEnglishOnStandardOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, mentions);
    const Result help = run(arguments);
    CLI_VERIFY_EXIT(help, 0);
    QVERIFY(help.outText().startsWith(u"Usage: vellumor-cli"_s));
    QVERIFY2(help.outText().contains(mentions), help.out.constData());
    // Plain ASCII stands in for a language check. A translation with Chinese or accented letters
    // fails here, and so would a typographic quote or dash in the English text.
    for (const QChar c : help.outText())
        QVERIFY2(c.unicode() < 0x80, help.out.constData());
}

void tst_CliUsage::withoutAVaultNothingIsAskedOrCreated_data()
{
    QTest::addColumn<QString>("subfolder");
    // Two levels are missing, so a command that created its folder would leave "not" behind in the
    // parent.
    QTest::newRow("missing folder") << u"not/there"_s;
    QTest::newRow("empty folder") << QString();
}

void tst_CliUsage::withoutAVaultNothingIsAskedOrCreated()
{
    QFETCH(QString, subfolder);
    QTemporaryDir parent;
    const QString folder = QDir(parent.path()).filePath(subfolder);

    // export is given a format because without one it ends with exit 1 as a usage error, and the
    // search for a vault would not be what is tested.
    for (const QString &command : {u"list"_s, u"passwd"_s, u"export"_s}) {
        // No input: a command that asked for the password would fail on the missing line (exit 1).
        const Result refused
            = runIn(folder, command == u"export" ? QStringList {command, u"--json"_s} : QStringList {command});
        CLI_VERIFY_EXIT(refused, 2);
        // The message has to name the command that creates a vault.
        QVERIFY(refused.errText().contains(u"init"_s));
    }
    // The parent is listed, not the vault folder, so that a newly created folder shows up as well
    // as a new file.
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {});
}

void tst_CliUsage::theApplicationsFolderIsTheDefault()
{
    QTemporaryDir home;
    // The default location relative to the home folder. The test fails if the program looks
    // elsewhere, even if it finds a vault there.
    const QString folder = QDir(home.path()).filePath(u".local/share/Vellumor/Vaults"_s);
    ManagerFixture::Folder source;
    ManagerFixture::writeQuickVault(*source.store, password, {TestEntries::make(u"In the default folder"_s)});
    QVERIFY(QDir().mkpath(folder));
    for (const QString &name : source.fileNames())
        QVERIFY(QFile::copy(QDir(source.path()).filePath(name), QDir(folder).filePath(name)));

    // No vault folder is passed, only a home folder, so the program has to work out the path
    // itself.
    const Result listed = run({u"list"_s, u"--json"_s}, lines({password}), home.path());
    CLI_VERIFY_EXIT(listed, 0);
    // On an empty list, at(0) gives an undefined value and the title becomes an empty string, so
    // the comparison fails without a crash.
    QCOMPARE(listed.json().array().at(0).toObject().value(u"title"_s).toString(), u"In the default folder"_s);
}

void tst_CliUsage::optionsEndAtDoubleDash()
{
    // The word after "--" must be read as the ENTRY. Taken as an option, it would leave show
    // without an entry and end with exit 1.
    const Result shown = runIn(m_folder.path(), {u"show"_s, u"--json"_s, u"--"_s, u"--reveal"_s}, lines({password}));
    CLI_VERIFY_EXIT(shown, 0);
    const QJsonObject entry = shown.json().object();
    QCOMPARE(entry.value(u"title"_s).toString(), u"--reveal"_s);
    // Shows that --reveal did not also act as an option, since the output must not hold the real
    // password. This relies on TestEntries::make giving the same password whatever the title.
    QVERIFY(entry.value(u"password"_s).toString() != TestEntries::make(QString()).password);
}

QTEST_GUILESS_MAIN(tst_CliUsage)
#include "tst_CliUsage.moc"
