/*
 * Tests reading password files of other managers into a vault and writing a vault's entries out as
 * KDBX. Table-driven tests parse fixtures and inline text and compare the resulting batch. The
 * vault tests send content through parse, plan and apply on a freshly written vault, then compare
 * the vault file's bytes or decrypted payload to see what reached the disk. The export test has
 * keepassxc-cli open the written database, then imports it back. Vaults are created per test or
 * table row, so no vault state passes from one to the next.
 */
#include "FixedRandomSource.h"
#include "Interchange/EntryExporter.h"
#include "Interchange/EntryImporter.h"
#include "Interchange/KeePassXmlReader.h"
#include "ManagerFixture.h"
#include "TestEntries.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace ManagerFixture;

// These types are columns in the data tables below. Qt Test stores column values by meta-type, so
// QFETCH can only hand them back if the types are registered. The macro has to stand at global
// scope, hence its place before the unnamed namespace.
Q_DECLARE_METATYPE(InterchangeError)
Q_DECLARE_METATYPE(ImportFormat)
Q_DECLARE_METATYPE(EntryExporter::KdbxCipher)

namespace {
const QString vaultPassword = QStringLiteral("quick pass");
// The build must define the directory as a string literal, because it is joined to the rest by
// literal concatenation.
const QString dataDir = QStringLiteral(VELLUMOR_TEST_DATA_DIR "/Interchange/");

QByteArray fixture(const QString &name)
{
    // A file that cannot be opened ends the whole run. Returning empty bytes instead could let a
    // bad-input row fail to parse for the wrong reason.
    QFile file(dataDir + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Returns the first entry with exactly this title, or null. The pointer leads into the batch, so
// the batch must outlive it.
const ImportedEntry *findTitle(const ImportBatch &batch, const QString &title)
{
    for (const ImportedEntry &entry : batch.entries) {
        if (entry.title == title)
            return &entry;
    }
    return nullptr;
}

// The same lookup for stored entries. Pass a named list: a pointer into a temporary one would
// dangle after the statement.
const VaultEntry *findTitle(const QList<VaultEntry> &entries, const QString &title)
{
    for (const VaultEntry &entry : entries) {
        if (entry.title == title)
            return &entry;
    }
    return nullptr;
}

// A quick vault in a temporary folder, open in a manager.
struct OpenVault
{
    // Members are destroyed in reverse order, so the manager goes before the clock and the folder
    // it was built with. Keep it declared last.
    Folder folder;
    FixedClock clock;
    QUuid vaultID;
    std::unique_ptr<VaultManager> manager;

    // The random source goes to the manager alone; writeQuickVault is not given it. A source that
    // fails therefore still gets a vault that exists and opens, and shows its effect only on later
    // writes. A source passed in must outlive the vault.
    explicit OpenVault(const QList<VaultEntry> &entries = {}, const RandomSource &random = RandomSource::system())
    {
        vaultID = writeQuickVault(*folder.store, vaultPassword, entries).vaultID;
        manager = std::make_unique<VaultManager>(folder.store, QStringLiteral("Test Mac"),
                                                 BiometricEnrollmentQuery::none(), clock, random);
        // Unlocking is a coroutine; waitFor blocks here until it has finished, so tests start with
        // an open session.
        if (!QCoro::waitFor(manager->unlock(vaultPassword)))
            qFatal("the quick vault did not open");
    }
    // The qualification is needed: inside the struct the plain name finds this member, which takes
    // no argument, and not the namespace's function.
    QByteArray fileBytes() const { return ManagerFixture::fileBytes(folder.store->vaultFilePath(vaultID)); }
};

// Reads, plans and applies as the command line and the settings screen do.
std::expected<EntryImporter::ImportPlan, InterchangeError>
importInto(VaultManager &manager, QByteArrayView content, ImportFormat format, const KeePassCredentials &credentials)
{
    // Stops at the first step that fails and passes its error on. Nothing touches the vault before
    // apply, so a parse error cannot have changed it.
    auto batch = EntryImporter::parse(content, format, credentials);
    if (!batch)
        return std::unexpected(batch.error());
    // Planning compares the batch with what the manager holds now, which is how a repeated import
    // finds its duplicates. The fixed time equals the default of FixedClock.
    auto plan = EntryImporter::plan(*batch, manager.entries(), Timestamp::fromSeconds(1'750'000'000));
    if (auto applied = EntryImporter::apply(manager.session(), plan); !applied)
        return std::unexpected(applied.error());
    // The caller gets the plan that was applied, so it can check the counts of added and duplicate
    // entries.
    return plan;
}

// A null password means that the key has no password part. The test is isNull, not isEmpty,
// because in a KeePass key an empty password is still a part and gives a different key from none
// at all.
KeePassCredentials credentials(const QString &password, bool withKeyFile = false)
{
    KeePassCredentials result;
    if (!password.isNull())
        result.password = password;
    if (withKeyFile)
        result.keyFile = fixture(QStringLiteral("keyfile.keyx"));
    return result;
}
} // namespace

// Qt Test calls a function ending in _data first to fill a table, then runs the function of the
// same name once per row. The two names must stay in step, or the test runs without its rows and
// QFETCH fails.
class tst_EntryImport : public QObject
{
    Q_OBJECT

private slots:
    void readsFilesOfOtherManagers_data();
    void readsFilesOfOtherManagers();
    void readsClearTextExports_data();
    void readsClearTextExports();
    void importKeepsTimesAndSkipsDuplicatesTheSecondTime();
    void failedVaultWriteAddsNothing();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void oversizedFileIsRefused();
    void kdbxExportRoundTripsThroughKeePassXC_data();
    void kdbxExportRoundTripsThroughKeePassXC();
};

// All rows are checked against the same two entries, a bank and a mail one; the columns hold only
// what differs between the files. The three KDBX 3.1 rows expect no trashed entry and no TOTP.
void tst_EntryImport::readsFilesOfOtherManagers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("keyFile");
    QTest::addColumn<int>("skippedTrash");
    QTest::addColumn<bool>("hasTotp");
    QTest::addColumn<QString>("extraNote"); // a labelled line the Mail entry's notes must hold

    // This password has non-ASCII characters, so a key derived from anything but its UTF-8 bytes
    // would not open the files.
    const QString pykeepass = QStringLiteral("pw-测试");
    QTest::newRow("KDBX 4, Argon2id, ChaCha20 (pykeepass)")
        << "kdbx4-argon2id-chacha20.kdbx" << pykeepass << false << 1 << true << "PIN: 4321\nGroup: Internet";
    QTest::newRow("KDBX 4, Argon2d, AES-256 (pykeepass)")
        << "kdbx4-argon2d-aes.kdbx" << pykeepass << false << 1 << true << "PIN: 4321\nGroup: Internet";
    QTest::newRow("KDBX 4.1, AES-KDF (keepassxc-cli)") << "kdbx4-aeskdf.kdbx"
                                                       << "pw+key" << false << 1 << true << "Group: Internet";
    QTest::newRow("KDBX 3.1, AES-KDF, Salsa20 (keepassxc-cli)")
        << "kdbx31-aeskdf.kdbx" << QStringLiteral("kx-密码-31") << false << 0 << false << "Group: Internet";
    // The null QString makes credentials() leave the password out, so the key file alone must open
    // the database.
    QTest::newRow("KDBX 3.1, key file only")
        << "kdbx31-keyfile-only.kdbx" << QString() << true << 0 << false << "Group: Internet";
    QTest::newRow("KDBX 3.1, password and key file") << "kdbx31-password-keyfile.kdbx"
                                                     << "pw+key" << true << 0 << false << "Group: Internet";
    QTest::newRow("KeePass 2 XML (keepassxc-cli export)")
        << "keepass2-export.xml" << QString() << false << 1 << true << "Group: Internet";
    QTest::newRow("KeePass CSV (keepassxc-cli export)")
        << "keepassxc-export.csv" << QString() << false << 1 << true << "Group: Internet";
}

void tst_EntryImport::readsFilesOfOtherManagers()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(bool, keyFile);
    QFETCH(int, skippedTrash);
    QFETCH(bool, hasTotp);
    QFETCH(QString, extraNote);

    // The parser receives the bytes without the file name, so automatic detection has to work from
    // the content alone.
    const auto batch = EntryImporter::parse(fixture(file), ImportFormat::automatic, credentials(password, keyFile));
    QVERIFY2(batch.has_value(), qPrintable(QString::number(int(batch.error()))));
    // Trashed entries are counted apart and are not among the two.
    QCOMPARE(batch->entries.size(), 2);
    QCOMPARE(batch->skippedTrash, skippedTrash);

    const ImportedEntry *bank = findTitle(*batch, QStringLiteral("网上银行"));
    QVERIFY(bank);
    QCOMPARE(bank->username, QStringLiteral("张三"));
    QCOMPARE(bank->password, QStringLiteral("密码-Ü-1234"));
    QCOMPARE(bank->url, QStringLiteral("https://bank.example.cn"));
    // Line breaks must come out as plain \n, whichever container or CSV quoting carried them.
    QCOMPARE(bank->notes, QStringLiteral("第一行\n第二行\nthird line"));
    QVERIFY(!bank->totpSecret);
    // Both times must be found in all of these formats, the CSV export included.
    QVERIFY(bank->createdAt && bank->updatedAt);

    const ImportedEntry *mail = findTitle(*batch, QStringLiteral("Mail"));
    QVERIFY(mail);
    QCOMPARE(mail->password, QStringLiteral("mail-secret"));
    // Custom fields and the group have no field of their own here, so they are expected as
    // labelled lines at the end of the notes, for example "PIN: 4321" and then "Group: Internet".
    QVERIFY2(mail->notes.endsWith(extraNote), qPrintable(mail->notes));
    QCOMPARE(mail->totpSecret.has_value(), hasTotp);
    // Only the scheme and the secret are compared; the label and other parameters may differ
    // between files.
    if (hasTotp)
        QVERIFY(mail->totpSecret->startsWith(u"otpauth://totp/") && mail->totpSecret->contains(u"JBFHX9CSUMMI2IFV"));
}

void tst_EntryImport::readsClearTextExports_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<ImportFormat>("detected");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("skippedTrash");
    QTest::addColumn<int>("skippedOtherTypes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("favorite");
    QTest::addColumn<QString>("totp");

    // Three items give one entry, one trashed and one of another type. The first address becomes
    // the url; the second appears in neither url nor notes, since both are compared whole. The
    // folder is resolved from its id "f1" to its name, and the bare TOTP secret stays as it is,
    // without an otpauth prefix.
    QTest::newRow("Bitwarden JSON") << QByteArray(R"({"encrypted":false,"folders":[{"id":"f1","name":"工作"}],"items":[
            {"type":1,"name":"邮箱","notes":"a\nb","favorite":true,"folderId":"f1",
             "fields":[{"name":"PIN","value":"12","type":0}],"creationDate":"2020-01-02T03:04:05.000Z",
             "revisionDate":"2020-02-03T04:05:06.000Z",
             "login":{"username":"u","password":"p","totp":"JBFHX9CSUMMI2IFV",
                      "uris":[{"uri":"https://a.example"},{"uri":"https://b.example"}]}},
            {"type":2,"name":"secure note"},
            {"type":1,"name":"gone","deletedDate":"2021-01-01T00:00:00.000Z","login":{}}]})")
                                    << ImportFormat::bitwardenJson << 1 << 1 << 1 << QStringLiteral("邮箱")
                                    << "https://a.example" << QStringLiteral("a\nb\nPIN: 12\nFolder: 工作") << true
                                    << "JBFHX9CSUMMI2IFV";
    // Covers CSV quoting: a comma, doubled quotes and a line break inside quoted fields, with CRLF
    // between records. Splitting on line ends would cut the first record in two. The second record
    // is a note and only raises the count of other types.
    QTest::newRow("Bitwarden CSV") << QByteArray(
        "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
        "login_totp\r\nSocial,1,login,\"Chat, \"\"the\"\" app\",\"line 1\nline 2\",,0,"
        "https://chat.example,me,pw,otpauth://totp/x?secret=ABC\r\n,,note,A note,,,0,,,,\r\n")
                                   << ImportFormat::bitwardenCsv << 1 << 0 << 1 << "Chat, \"the\" app"
                                   << "https://chat.example"
                                   << "line 1\nline 2\nFolder: Social" << true << "otpauth://totp/x?secret=ABC";
    // The file begins with a UTF-8 byte order mark; left in place it would become part of the
    // first column's name, and "name" would not be found. The escape \xBF ends only because "n" is
    // not a hexadecimal digit.
    QTest::newRow("Chrome CSV") << QByteArray("\xEF\xBB\xBFname,url,username,password,note\n"
                                              "example.com,https://example.com/login,alice,s3cret,hello\n")
                                << ImportFormat::browserCsv << 1 << 0 << 0 << "example.com"
                                << "https://example.com/login"
                                << "hello" << false << QString();
    // This export has no name column, so the title is taken from the host of the address.
    QTest::newRow("Firefox CSV") << QByteArray(
        "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
        "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n\"https://www.mozilla.org\","
        "\"bob\",\"pw\",,\"https://www.mozilla.org\",\"{1}\",\"1600000000000\",\"1600000001000\","
        "\"1600000002000\"\n") << ImportFormat::browserCsv
                                 << 1 << 0 << 0 << "www.mozilla.org"
                                 << "https://www.mozilla.org" << QString() << false << QString();
}

void tst_EntryImport::readsClearTextExports()
{
    QFETCH(QByteArray, content);
    QFETCH(ImportFormat, detected);
    QFETCH(int, entries);
    QFETCH(int, skippedTrash);
    QFETCH(int, skippedOtherTypes);
    QFETCH(QString, title);
    QFETCH(QString, url);
    QFETCH(QString, notes);
    QFETCH(bool, favorite);
    QFETCH(QString, totp);

    // Detection is checked by itself first, so a wrong guess is reported as such and not as a
    // parse failure further on.
    QCOMPARE(ImportFormats::detect(content), detected);
    const auto batch = EntryImporter::parse(content, ImportFormat::automatic, {});
    QVERIFY2(batch.has_value(), qPrintable(QString::number(int(batch.error()))));
    QCOMPARE(batch->entries.size(), entries);
    QCOMPARE(batch->skippedTrash, skippedTrash);
    QCOMPARE(batch->skippedOtherTypes, skippedOtherTypes);
    // first() needs a non-empty list. The size check above returns from the test on a mismatch,
    // and the rows all expect one entry.
    const ImportedEntry &entry = batch->entries.first();
    QCOMPARE(entry.title, title);
    QCOMPARE(entry.url, url);
    QCOMPARE(entry.notes, notes);
    QCOMPARE(entry.isFavorite, favorite);
    // With value_or an absent TOTP compares equal to the empty text in the table.
    QCOMPARE(entry.totpSecret.value_or(QString()), totp);
}

void tst_EntryImport::importKeepsTimesAndSkipsDuplicatesTheSecondTime()
{
    OpenVault vault;
    const QByteArray content = fixture(QStringLiteral("kdbx4-argon2id-chacha20.kdbx"));
    const auto first = importInto(*vault.manager, content, ImportFormat::automatic, credentials(u"pw-测试"_qs));
    QVERIFY(first.has_value());
    QCOMPARE(first->toAdd.size(), 2);
    QCOMPARE(first->duplicates, 0);
    // Reads and decrypts the file afresh, so the checks that follow are about what was written,
    // not what the manager holds in memory.
    const auto stored = openFile(*vault.folder.store, vault.vaultID, vaultPassword);
    QVERIFY(stored.has_value());
    QCOMPARE(stored->payload.entries.size(), 2);
    QCOMPARE(stored->payload.revision, 2); // one change for the whole import
    const VaultEntry *bank = findTitle(stored->payload.entries, QStringLiteral("网上银行"));
    QVERIFY(bank);
    // The times come from the imported file; the planning time passed by importInto lies in 2025
    // and must not replace them.
    QCOMPARE(bank->createdAt.toIsoString(), QStringLiteral("2021-03-04T05:06:07Z"));
    QCOMPARE(bank->updatedAt.toIsoString(), QStringLiteral("2022-08-09T10:11:12Z"));

    // Taken after the first import. Sealing uses fresh randomness, so even rewriting the same
    // entries would change the bytes; equality at the end shows that an import with nothing to add
    // does not write.
    const QByteArray before = vault.fileBytes();
    const auto second = importInto(*vault.manager, content, ImportFormat::automatic, credentials(u"pw-测试"_qs));
    QVERIFY(second.has_value());
    QCOMPARE(second->toAdd.size(), 0);
    QCOMPARE(second->duplicates, 2);
    QCOMPARE(vault.fileBytes(), before);
}

void tst_EntryImport::failedVaultWriteAddsNothing()
{
    // Unlocking needs no randomness, sealing does: with a random source that fails the write fails.
    FixedRandomSource broken;
    OpenVault vault({}, broken);
    const QByteArray before = vault.fileBytes();
    const auto result
        = importInto(*vault.manager, fixture(QStringLiteral("keepass2-export.xml")), ImportFormat::automatic, {});
    QCOMPARE(result.error(), InterchangeError::vaultWriteFailed);
    // Memory and disk are both checked: entries that failed to be saved must not stay visible in
    // the manager.
    QVERIFY(vault.manager->entries().isEmpty());
    QCOMPARE(vault.fileBytes(), before);
}

// Each row names the exact error, so that a wrong key, damage and an unsupported file stay
// distinguishable to the user.
void tst_EntryImport::badInputChangesNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<ImportFormat>("format");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("keyFile");
    QTest::addColumn<InterchangeError>("error");

    const QByteArray kdbx4 = fixture(QStringLiteral("kdbx4-argon2id-chacha20.kdbx"));
    const QByteArray kdbx31 = fixture(QStringLiteral("kdbx31-aeskdf.kdbx"));
    const QString right = QStringLiteral("pw-测试");
    // Takes the bytes by value, so the shared fixture stays intact for later rows. XOR with 1
    // changes the byte whatever its value, for example 0x40 to 0x41.
    auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    // Replaces the first match only. The callers swap 16 bytes for 16, which leaves the header's
    // field lengths valid. A missing pattern is fatal, since the row would otherwise test an
    // unchanged file.
    auto replaced = [](QByteArray bytes, const QByteArray &from, const QByteArray &to) {
        const qsizetype at = bytes.indexOf(from);
        if (at < 0)
            qFatal("pattern not in fixture");
        return bytes.replace(at, from.size(), to);
    };

    QTest::newRow("KDBX 4, wrong password")
        << kdbx4 << ImportFormat::automatic << "wrong" << false << InterchangeError::wrongKey;
    // The password called right belongs to the KDBX 4 fixture; for this file it is a wrong one.
    QTest::newRow("KDBX 3.1, wrong password")
        << kdbx31 << ImportFormat::automatic << right << false << InterchangeError::wrongKey;
    // A missing key part cannot be told from a wrong password: both just give another key.
    QTest::newRow("password and key file, key file missing")
        << fixture(QStringLiteral("kdbx31-password-keyfile.kdbx")) << ImportFormat::kdbx << "pw+key" << false
        << InterchangeError::wrongKey;
    QTest::newRow("KDBX 4, key file that is not its own")
        << kdbx4 << ImportFormat::kdbx << right << true << InterchangeError::wrongKey;
    // A KDBX 4 file ends with an empty block of 36 bytes, an HMAC of 32 and a length of 4. Cutting
    // 40 bytes removes it and the end of the data before it.
    QTest::newRow("KDBX 4, truncated") << kdbx4.first(kdbx4.size() - 40) << ImportFormat::automatic << right << false
                                       << InterchangeError::tampered;
    QTest::newRow("KDBX 4, a ciphertext byte changed")
        << flipped(kdbx4, kdbx4.size() - 20) << ImportFormat::automatic << right << false << InterchangeError::tampered;
    // KDBX 4 stores a plain hash of its header, so a changed seed can be recognised before the key
    // is tried and is not reported as a wrong password.
    QTest::newRow("KDBX 4, a master seed byte changed")
        << flipped(kdbx4, 60) << ImportFormat::automatic << right << false << InterchangeError::tampered;
    // KDBX 3.1 proves the key by known bytes at the start of the encrypted data. Damage near the
    // end leaves those intact, so the key is accepted and the block hash fails.
    QTest::newRow("KDBX 3.1, a ciphertext byte changed")
        << flipped(kdbx31, kdbx31.size() - 40) << ImportFormat::automatic << "kx-密码-31" << false
        << InterchangeError::tampered;
    // The swap also breaks the header's hash. Expecting unsupportedKdf and not tampered means that
    // the identifier must be judged before the integrity check.
    QTest::newRow("unknown KDF") << replaced(kdbx4, QByteArray::fromHex("9e298b1956db4773b23dfc3ec6f0a1e6"),
                                             QByteArray(16, '\x11'))
                                 << ImportFormat::automatic << right << false << InterchangeError::unsupportedKdf;
    QTest::newRow("unknown cipher") << replaced(kdbx4, QByteArray::fromHex("d6038a2b8b6f4cb5a524339a31dbb59a"),
                                                QByteArray(16, '\x22'))
                                    << ImportFormat::automatic << right << false << InterchangeError::unsupportedCipher;
    QTest::newRow("Twofish") << replaced(kdbx4, QByteArray::fromHex("d6038a2b8b6f4cb5a524339a31dbb59a"),
                                         QByteArray::fromHex("ad68f29f576f4bb9a36ad47af965346c"))
                             << ImportFormat::automatic << right << false << InterchangeError::unsupportedCipher;
    // The format is given outright, so the missing column is reported instead of a failed
    // detection.
    QTest::newRow("CSV without a password column")
        << QByteArray("Group,Title,Username,URL\nRoot,a,b,c\n") << ImportFormat::keepassCsv << QString() << false
        << InterchangeError::missingColumn;
    QTest::newRow("browser CSV without a url column")
        << QByteArray("name,username,password\na,b,c\n") << ImportFormat::browserCsv << QString() << false
        << InterchangeError::missingColumn;
    // The bytes 0xff and 0xfe never occur in UTF-8. They sit in a data row, after a header that is
    // plain ASCII.
    QTest::newRow("invalid UTF-8") << QByteArray("name,url,username,password\nbad\xff\xfe,u,v,w\n")
                                   << ImportFormat::automatic << QString() << false << InterchangeError::invalidUtf8;
    QTest::newRow("CSV with an open quote")
        << QByteArray("name,url,username,password\n\"a,b,c,d\n") << ImportFormat::browserCsv << QString() << false
        << InterchangeError::malformed;
    // The items list is empty, so without a look at the encrypted flag this would pass as an
    // import of nothing.
    QTest::newRow("encrypted Bitwarden JSON")
        << QByteArray(R"({"encrypted":true,"items":[]})") << ImportFormat::automatic << QString() << false
        << InterchangeError::unsupportedCipher;
    QTest::newRow("unknown format") << QByteArray("hello world\n") << ImportFormat::automatic << QString() << false
                                    << InterchangeError::unknownFormat;
    QTest::newRow("XML that is not KeePass's") << QByteArray("<html><body/></html>") << ImportFormat::automatic
                                               << QString() << false << InterchangeError::unknownFormat;
    // The cut leaves the start of the file, enough to detect the format, so the error comes from
    // parsing. The fixture must stay longer than 3000 bytes, as first() requires.
    QTest::newRow("KeePass XML cut short")
        << fixture(QStringLiteral("keepass2-export.xml")).first(3000) << ImportFormat::automatic << QString() << false
        << InterchangeError::malformed;
    // The groups are never closed. A reader that recursed into each without a depth limit could
    // exhaust the stack before it met the mismatched end tag, so this must end in an error and not
    // a crash.
    QTest::newRow("KeePass XML with groups nested past any real tree")
        << QByteArray("<KeePassFile><Root>" + QByteArray("<Group>").repeated(100'000) + "</Root></KeePassFile>")
        << ImportFormat::automatic << QString() << false << InterchangeError::malformed;
    // A format that was chosen is not replaced by detection, even where the content would be
    // recognised as another one.
    QTest::newRow("a CSV given as a KeePass database")
        << QByteArray("name,url,username,password\n") << ImportFormat::kdbx << QString() << false
        << InterchangeError::unknownFormat;
}

void tst_EntryImport::badInputChangesNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(ImportFormat, format);
    QFETCH(QString, password);
    QFETCH(bool, keyFile);
    QFETCH(InterchangeError, error);

    OpenVault vault({TestEntries::make(QStringLiteral("existing"))});
    const QByteArray before = vault.fileBytes();
    const auto result = importInto(*vault.manager, content, format, credentials(password, keyFile));
    // Has to come before the next line: error() may only be called on a result without a value.
    QVERIFY(!result.has_value());
    QCOMPARE(result.error(), error);
    QCOMPARE(vault.fileBytes(), before);
    // The entry put in beforehand is still the only one, so a failed import neither added nor
    // removed anything.
    QCOMPARE(vault.manager->entries().size(), 1);
}

void tst_EntryImport::oversizedFileIsRefused()
{
    QTemporaryDir directory;
    QFile file(directory.filePath(QStringLiteral("huge.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(EntryImporter::maxFileSize + 1)); // sparse: nothing is written
    file.close();
    QCOMPARE(EntryImporter::readFile(file.fileName()).error(), InterchangeError::fileTooLarge);
    // The limit itself is allowed: maxFileSize is accepted and one byte more is refused.
    QVERIFY(file.resize(EntryImporter::maxFileSize));
    QVERIFY(EntryImporter::readFile(file.fileName()).has_value());
    QCOMPARE(EntryImporter::readFile(directory.filePath(QStringLiteral("missing"))).error(),
             InterchangeError::unreadableFile);
}

void tst_EntryImport::kdbxExportRoundTripsThroughKeePassXC_data()
{
    QTest::addColumn<EntryExporter::KdbxCipher>("cipher");
    QTest::newRow("ChaCha20") << EntryExporter::KdbxCipher::chacha20;
    QTest::newRow("AES-256") << EntryExporter::KdbxCipher::aes256;
}

void tst_EntryImport::kdbxExportRoundTripsThroughKeePassXC()
{
    QFETCH(EntryExporter::KdbxCipher, cipher);
    const QString keepassxc = QStandardPaths::findExecutable(QStringLiteral("keepassxc-cli"));
    // Fails instead of skipping, so a machine without the tool cannot pass with this check left
    // out.
    if (keepassxc.isEmpty())
        QFAIL("keepassxc-cli is not installed (scripts/packages.sh lists it)");

    // Quotes, an ampersand and angle brackets have to be escaped in the XML inside the database;
    // the notes below add a blank line and leading spaces that must survive as well.
    VaultEntry full = TestEntries::make(QStringLiteral("网上银行 \"主\" & <卡>"), 1'700'000'123);
    full.username = QStringLiteral("张三");
    full.password = QStringLiteral("p@ss 密码 ü");
    full.url = QStringLiteral("https://bank.example.cn/登录?a=1&b=2");
    full.notes = QStringLiteral("第一行\n第二行\n\n  indented");
    full.totpSecret = QStringLiteral("otpauth://totp/Bank:me?secret=JBFHX9CSUMMI2IFV&issuer=Bank");
    full.isFavorite = true;
    full.createdAt = Timestamp::fromSeconds(1'600'000'007);
    // The counterpart with absent values: no TOTP and empty notes must come back absent and empty.
    VaultEntry plain = TestEntries::make(QStringLiteral("plain"), 1'700'000'456);
    plain.totpSecret.reset();
    plain.notes.clear();
    // Handed to the exporter but left out of originals; the count of two further down shows that
    // deleted entries are not exported.
    VaultEntry deleted = TestEntries::make(QStringLiteral("deleted"), 1'700'000'789);
    deleted.deletedAt = Timestamp::fromSeconds(1'700'000'800);
    const QList<VaultEntry> originals {full, plain};

    EntryExporter::KdbxOptions options;
    options.cipher = cipher;
    // 1 << 20 is 1,048,576 bytes, or 1 MiB. With one lane and two passes the derivation stays
    // cheap; it runs on export, in keepassxc-cli and again on re-import.
    options.argon2MemoryBytes = 1 << 20;
    options.argon2Parallelism = 1;
    options.argon2Iterations = 2;
    const QString filePassword = QStringLiteral("导出 pass");
    const auto database = EntryExporter::kdbx({full, plain, deleted}, filePassword, options);
    QVERIFY(database.has_value());
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("export.kdbx"));
    QVERIFY(EntryExporter::writeFile(path, *database).has_value());
    // Qt reports the owner's rights twice, as Owner and as User, when the process owns the file.
    // The four flags together are mode 0600; a right for group or others would make the comparison
    // fail.
    QCOMPARE(QFile::permissions(path),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // keepassxc-cli opens it and gives every field back.
    QProcess process;
    process.start(keepassxc,
                  {QStringLiteral("export"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("xml"), path});
    // The password is read from standard input as one line, so it needs the newline. Closing the
    // channel afterwards tells the tool that no more input follows.
    process.write((filePassword + u'\n').toUtf8());
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60'000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray xml = process.readAllStandardOutput();
    // Here another program has decoded the container, so a mistake that the project's own KDBX
    // writer and reader had in common would still show.
    const auto seen = KeePassXmlReader::read(xml, nullptr);
    QVERIFY(seen.has_value());
    QCOMPARE(seen->entries.size(), 2);
    for (const VaultEntry &original : originals) {
        const ImportedEntry *entry = findTitle(*seen, original.title);
        QVERIFY2(entry, qPrintable(original.title));
        // The expected value is wrapped in an optional because QCOMPARE wants the same type on
        // both sides.
        QCOMPARE(entry->sourceID, std::optional<QUuid>(original.id));
        QCOMPARE(entry->username, original.username);
        QCOMPARE(entry->password, original.password);
        QCOMPARE(entry->url, original.url);
        QCOMPARE(entry->notes, original.notes);
        QCOMPARE(entry->totpSecret, original.totpSecret);
        QCOMPARE(entry->isFavorite, original.isFavorite);
        // Times in the file have a resolution of one second, so the originals are cut to whole
        // seconds before the comparison.
        QCOMPARE(entry->createdAt, std::optional<Timestamp>(original.createdAt.wholeSeconds()));
        QCOMPARE(entry->updatedAt, std::optional<Timestamp>(original.updatedAt.wholeSeconds()));
    }

    // Re-imported into an empty vault, the entries are the ones exported.
    OpenVault empty;
    KeePassCredentials key;
    key.password = filePassword;
    const auto imported = importInto(*empty.manager, *database, ImportFormat::automatic, key);
    QVERIFY(imported.has_value());
    QCOMPARE(imported->toAdd.size(), 2);
    // Kept in a named list because the pointers from findTitle lead into it.
    const QList<VaultEntry> entries = empty.manager->entries();
    QCOMPARE(entries.size(), 2);
    for (const VaultEntry &original : originals) {
        const VaultEntry *entry = findTitle(entries, original.title);
        QVERIFY(entry);
        QCOMPARE(*entry, original);
    }
}

// Creates a QCoreApplication without a GUI, which gives QProcess and the coroutines their event
// loop. The moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_EntryImport)
#include "tst_EntryImport.moc"
