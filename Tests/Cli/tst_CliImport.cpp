/*
 * Imports password files into a freshly written vault and exports them again, checking messages,
 * exit statuses and the resulting files. Each test function run has its own vault folder, so no
 * entries carry over between rows. Secrets go in as input lines in a fixed order: the vault
 * password first, then the password of the imported or exported database where there is one.
 * Comparing the vault file's bytes before and after a run shows whether it was written.
 */
#include "CliFixture.h"
#include "ManagerFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace CliFixture;
using namespace Qt::StringLiterals;

namespace {
const QString vaultPassword = u"quick pass"_s;
// The macro must expand to a string literal, since it is joined to the next literal at compile
// time. The closing slash lets file names be appended directly.
const QString dataDir = QStringLiteral(VELLUMOR_TEST_DATA_DIR "/Interchange/");

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// vellumor-cli import and export: input lines, summaries, exit statuses, nothing changed on a failure.
class tst_CliImport : public QObject
{
    Q_OBJECT

private slots:
    void importReportsAndAddsOnce();
    void importFailures_data();
    void importFailures();
    void exportWritesKeePassAndCsvFiles();
};

// Runs a dry run, a real import and a repeated import against one vault. The order matters: the
// dry run must come before anything is added, and the repeat needs the first import's entries to
// find its duplicates.
void tst_CliImport::importReportsAndAddsOnce()
{
    ManagerFixture::Folder folder;
    ManagerFixture::writeQuickVault(*folder.store, vaultPassword);
    const QString database = dataDir + u"kdbx4-argon2id-chacha20.kdbx"_s;
    const QByteArray input = lines({vaultPassword, u"pw-测试"_s});

    // The folder holds the single vault written above, so the first ID is the right one.
    const QByteArray vaultBefore = fileBytes(folder.store->vaultFilePath(folder.store->listVaultIDs().first()));
    const Result dryRun = runIn(folder.path(), {u"import"_s, database, u"--dry-run"_s, u"--json"_s}, input);
    CLI_VERIFY_EXIT(dryRun, 0);
    const QJsonObject planned = dryRun.json().object();
    QCOMPARE(planned.value(u"added"_s).toInt(), 2);
    // The entry in the database's recycle bin is counted separately and is not among the 2 added.
    QCOMPARE(planned.value(u"skippedTrash"_s).toInt(), 1);
    QCOMPARE(planned.value(u"dryRun"_s).toBool(), true);
    QCOMPARE(planned.value(u"format"_s).toString(), u"kdbx"_s);
    // Equal bytes show that the dry run planned the import without saving the vault.
    QCOMPARE(fileBytes(folder.store->vaultFilePath(folder.store->listVaultIDs().first())), vaultBefore);

    const Result first = runIn(folder.path(), {u"import"_s, database}, input);
    CLI_VERIFY_EXIT(first, 0);
    QCOMPARE(first.outText().trimmed(), u"已导入 2 条，跳过 0 条重复，忽略回收站中 1 条"_s);
    const Result second = runIn(folder.path(), {u"import"_s, database}, input);
    CLI_VERIFY_EXIT(second, 0);
    // Only the start is compared, which leaves the recycle bin part of the summary open.
    QVERIFY2(second.outText().startsWith(u"已导入 0 条，跳过 2 条重复"_s), second.out.constData());

    const Result listed = runIn(folder.path(), {u"list"_s, u"--json"_s}, lines({vaultPassword}));
    // Two entries after two imports confirm that the repeat added nothing, whatever its summary
    // says.
    QCOMPARE(listed.json().array().size(), 2);
}

void tst_CliImport::importFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("input");
    // The rows expect 2 for credentials that do not open the database, 5 for a file that cannot be
    // read or understood, and 1 for a bad option value.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString kdbx = dataDir + u"kdbx31-password-keyfile.kdbx"_s;
    QTest::newRow("wrong file password") << QStringList {kdbx, u"--key-file"_s, dataDir + u"keyfile.keyx"_s}
                                         << QStringList {vaultPassword, u"wrong"_s} << 2
                                         << u"数据库密码或密钥文件不正确"_s;
    // The message is the same as for a wrong password, so it does not tell which of the two
    // credentials failed.
    QTest::newRow("key file missing") << QStringList {kdbx} << QStringList {vaultPassword, u"pw+key"_s} << 2
                                      << u"数据库密码或密钥文件不正确"_s;
    // One input line is enough here, as the run fails before a file password matters.
    QTest::newRow("unknown file") << QStringList {dataDir + u"make-fixtures.sh"_s} << QStringList {vaultPassword} << 5
                                  << u"无法识别的文件格式"_s;
    QTest::newRow("missing file") << QStringList {dataDir + u"nothing-here.csv"_s} << QStringList {vaultPassword} << 5
                                  << u"无法读取文件"_s;
    // The file exists and is CSV, but its header lacks columns that the forced format needs.
    QTest::newRow("CSV read as Bitwarden CSV")
        << QStringList {dataDir + u"keepassxc-export.csv"_s, u"--format"_s, u"bitwarden-csv"_s}
        << QStringList {vaultPassword} << 5 << u"CSV 缺少必需的列"_s;
    QTest::newRow("unknown format name") << QStringList {kdbx, u"--format"_s, u"1password"_s}
                                         << QStringList {vaultPassword} << 1 << u"未知的导入格式"_s;
}

void tst_CliImport::importFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    ManagerFixture::Folder folder;
    const QUuid vaultID = ManagerFixture::writeQuickVault(*folder.store, vaultPassword).vaultID;
    // Taken after the vault is written and before the command runs, so any later difference comes
    // from the import.
    const QByteArray before = fileBytes(folder.store->vaultFilePath(vaultID));
    const Result result = runIn(folder.path(), QStringList {u"import"_s} + arguments, lines(input));
    CLI_VERIFY_EXIT(result, exitCode);
    QVERIFY2(result.errText().contains(message), result.err.constData());
    QCOMPARE(fileBytes(folder.store->vaultFilePath(vaultID)), before);
}

void tst_CliImport::exportWritesKeePassAndCsvFiles()
{
    ManagerFixture::Folder folder;
    ManagerFixture::writeQuickVault(*folder.store, vaultPassword);
    // The XML export is not encrypted, so the vault password is the only input line.
    CLI_VERIFY_EXIT(runIn(folder.path(), {u"import"_s, dataDir + u"keepass2-export.xml"_s}, lines({vaultPassword})), 0);

    QTemporaryDir out;
    const QString kdbxPath = out.filePath(u"out.kdbx"_s);
    // The second input line becomes the password of the new database; the import further down
    // opens the file with it.
    const Result kdbx = runIn(folder.path(),
                              {u"export"_s, u"--format"_s, u"kdbx"_s, u"--cipher"_s, u"aes"_s, u"--kdf-iterations"_s,
                               u"2"_s, u"--output"_s, kdbxPath},
                              lines({vaultPassword, u"file pass"_s}));
    CLI_VERIFY_EXIT(kdbx, 0);
    // The word looked for means plain text. The warning must be absent for an encrypted export and
    // present for the CSV one below.
    QVERIFY(!kdbx.errText().contains(u"明文"_s));
    // Qt reports the owner's rights and the current user's rights as separate flags, so both pairs
    // are expected. The comparison is exact, so any right for group or others fails it.
    QCOMPARE(QFile::permissions(kdbxPath),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The exported database imports into a second vault with the same entries.
    ManagerFixture::Folder other;
    ManagerFixture::writeQuickVault(*other.store, vaultPassword);
    const Result reimported
        = runIn(other.path(), {u"import"_s, kdbxPath, u"--json"_s}, lines({vaultPassword, u"file pass"_s}));
    CLI_VERIFY_EXIT(reimported, 0);
    // The second vault starts without these entries, so none may be skipped as a duplicate.
    QCOMPARE(reimported.json().object().value(u"added"_s).toInt(), 2);

    const QString csvPath = out.filePath(u"out.csv"_s);
    const Result csv = runIn(folder.path(), {u"export"_s, u"--format"_s, u"keepass-csv"_s, u"--output"_s, csvPath},
                             lines({vaultPassword}));
    CLI_VERIFY_EXIT(csv, 0);
    QVERIFY(csv.errText().contains(u"明文"_s));
    const QByteArray written = fileBytes(csvPath);
    QVERIFY(written.startsWith("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\""));
    // A password with Chinese and accented characters must reach the file unchanged, byte for
    // byte.
    QVERIFY(written.contains("密码-Ü-1234"));
}

QTEST_GUILESS_MAIN(tst_CliImport)
#include "tst_CliImport.moc"
