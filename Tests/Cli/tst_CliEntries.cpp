/*
 * Runs the list, show, add, edit, rm and export commands against real vault files and checks exit
 * codes, output and what was stored. Before each test, init writes two vaults with different
 * passwords into a new folder; the password on the first input line decides which one a command
 * works on. Commands go through the tool's process, while the stored result is read back through
 * the library, so a mistake in the tool's own reading cannot hide one in its writing. The codes
 * expected here are 0 for success, 1 for bad arguments or input, 2 for a wrong master password and
 * 3 when no single entry matches.
 */
#include "CliFixture.h"
#include "EntryQueryCases.h"
#include "ManagerFixture.h"
#include "Models/UuidText.h"
#include "TestEntries.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace CliFixture;
using namespace Qt::StringLiterals;

namespace {
const QString realPassword = QStringLiteral("real password");
const QString decoyPassword = QStringLiteral("decoy password");
// This is the stored form, in capitals without blanks. The add test enters the same secret in
// lower case groups and expects this back.
const QString rfcSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
// The mask has a fixed length: the 28 characters of cherry's password and the 32 of its secret
// both show as 18 bullets, so the output does not give the length away.
const QString eighteenBullets = QString(18, QChar(u'•'));

// Keeps the password that TestEntries::make fills in, which later checks expect to be "correct
// horse battery staple". The number fixes the id, so tests can name an entry without searching for
// it.
VaultEntry entry(const QString &title, const QString &username, const QString &url, int idNumber)
{
    VaultEntry made = TestEntries::make(title, 1'700'000'000, TestEntries::idNumber(idNumber));
    made.username = username;
    made.url = url;
    return made;
}

// Each entry serves a case: cherry is a favourite with a secret, apple has capitals in the user
// name, Banana has text in fields that search must skip, the twins share a title, and Gone is a
// tombstone. That makes six stored entries, five of them live.
QList<VaultEntry> realEntries()
{
    VaultEntry cherry = entry(QStringLiteral("cherry"), QStringLiteral("carol"), QStringLiteral("cherry.test"), 1);
    cherry.isFavorite = true;
    cherry.totpSecret = rfcSecret;
    VaultEntry apple = entry(QStringLiteral("apple"), QStringLiteral("alice@EXAMPLE.com"), QString(), 2);
    VaultEntry banana
        = entry(QStringLiteral("Banana"), QStringLiteral("bob"), QStringLiteral("https://bank.example.org"), 3);
    banana.notes = QStringLiteral("needle in the notes");
    banana.password = QStringLiteral("needle in the password");
    banana.totpSecret = QString(); // present but empty: no one-time codes
    VaultEntry twinOne = entry(QStringLiteral("Twin"), QStringLiteral("twin-one"), QString(), 4);
    VaultEntry twinTwo = entry(QStringLiteral("Twin"), QStringLiteral("twin-two"), QString(), 5);
    VaultEntry gone = entry(QStringLiteral("Gone"), QStringLiteral("ghost"), QString(), 6);
    gone.deletedAt = Timestamp::fromSeconds(1'700'000'500);
    // Deliberately neither in title order nor in id order, so that a list printed in vault order
    // fails the display order check. The first twin has to stay ahead of the second, since equal
    // titles keep this order.
    return {cherry, twinOne, apple, gone, banana, twinTwo};
}

// Keeps the order of the output. Output that is not a JSON array gives an empty list, so a test
// expecting no titles has to check the exit code first.
QStringList titlesOf(const Result &listed)
{
    QStringList titles;
    for (const QJsonValue &value : listed.json().array())
        titles.append(value.toObject().value(QStringLiteral("title")).toString());
    return titles;
}

// The result points into the given list, so that list has to outlive it. Null means the id is
// absent; a tombstone is still found.
const VaultEntry *findIn(const QList<VaultEntry> &entries, const QUuid &id)
{
    for (const VaultEntry &candidate : entries) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}
} // namespace

// Reading and changing entries from the command line, on vaults wrapped with one derivation round
// (the full derivation is the setup test's business).
class tst_CliEntries : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again for every data row, so changes made
    // by one never reach the next.
    void init();
    void listShowsLiveEntriesInDisplayOrder_data();
    void listShowsLiveEntriesInDisplayOrder();
    void listFiltersAndSearches_data();
    void listFiltersAndSearches();
    void listSearchesLikeTheLibraryQuery_data();
    void listSearchesLikeTheLibraryQuery();
    void showFindsOneEntry_data();
    void showFindsOneEntry();
    void showMasksSecretsUnlessRevealed_data();
    void showMasksSecretsUnlessRevealed();
    void addStoresTheEntryWithTheEditScreensRules();
    void addGeneratesAPassword();
    void addRefuses_data();
    void addRefuses();
    void editChangesOnlyTheGivenFields();
    void editReplacesThePasswordAndTheTOTPSecret_data();
    void editReplacesThePasswordAndTheTOTPSecret();
    void rmLeavesATombstone();
    void decoyPasswordWorksOnTheDecoyVaultOnly();
    void exportPrintsLiveEntriesInClear();

private:
    // Hides the fixture's function of the same name and adds this test's folder. The tool reads
    // the master password from the first input line, so a test that passes its own input has to
    // repeat the password there.
    Result run(const QStringList &arguments, const QStringList &input = {realPassword}) const
    {
        return runIn(m_folder->path(), arguments, lines(input));
    }
    QList<VaultEntry> stored(const QUuid &vaultID, const QString &password) const;

    // Held by pointer so that init can replace the folder; assigning a new one destroys the old.
    std::unique_ptr<ManagerFixture::Folder> m_folder;
    QUuid m_realID;
    QUuid m_decoyID;
};

void tst_CliEntries::init()
{
    m_folder = std::make_unique<ManagerFixture::Folder>();
    m_realID = ManagerFixture::writeQuickVault(*m_folder->store, realPassword, realEntries()).vaultID;
    // Lies in the same folder as the real vault. Nothing but the password tells the tool which of
    // the two is meant.
    m_decoyID = ManagerFixture::writeQuickVault(*m_folder->store, decoyPassword,
                                                {entry(QStringLiteral("Decoy mail"), QStringLiteral("d"), {}, 9)})
                    .vaultID;
}

// Opens the vault file with the library instead of the tool, tombstones included. If the password
// does not open it the list is empty, and a lookup in it then finds nothing.
QList<VaultEntry> tst_CliEntries::stored(const QUuid &vaultID, const QString &password) const
{
    const auto vault = ManagerFixture::openFile(*m_folder->store, vaultID, password);
    return vault ? vault->payload.entries : QList<VaultEntry>();
}

void tst_CliEntries::listShowsLiveEntriesInDisplayOrder_data()
{
    QTest::addColumn<QString>("locale");
    // Servers and scripts often run in the C locale, where collation would otherwise put every
    // capitalised title first.
    QTest::newRow("C") << u"C"_s;
    QTest::newRow("C.UTF-8") << u"C.UTF-8"_s;
    QTest::newRow("en_US.UTF-8") << u"en_US.UTF-8"_s;
    QTest::newRow("zh_CN.UTF-8") << u"zh_CN.UTF-8"_s;
}

void tst_CliEntries::listShowsLiveEntriesInDisplayOrder()
{
    QFETCH(QString, locale);
    // LC_ALL takes precedence over LANG and the other LC_ settings, so the machine's own locale
    // cannot leak into the result.
    const QStringList environment {u"LC_ALL="_s + locale};
    const Result listed = runIn(m_folder->path(), {u"list"_s}, lines({realPassword}), environment);
    CLI_VERIFY_EXIT(listed, 0);
    // Skipping empty parts drops the one after the last line break; five live entries give five
    // rows.
    const QStringList rows = listed.outText().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 5);
    // The row ends in a tab because apple has no address: empty fields keep their column, so
    // scripts can split at tabs.
    QCOMPARE(rows.at(0),
             UuidText::canonical(TestEntries::idNumber(2)) + QStringLiteral("\tapple\talice@EXAMPLE.com\t"));
    // Cherry has id 1 but stands third, after apple and Banana, which shows that the order comes
    // from the titles.
    QCOMPARE(rows.at(2),
             UuidText::canonical(TestEntries::idNumber(1)) + QStringLiteral("\tcherry\tcarol\tcherry.test"));

    const Result json = runIn(m_folder->path(), {u"list"_s, u"--json"_s}, lines({realPassword}), environment);
    CLI_VERIFY_EXIT(json, 0);
    // Case is ignored; equal titles keep their order in the vault.
    QCOMPARE(titlesOf(json), (QStringList {u"apple"_s, u"Banana"_s, u"cherry"_s, u"Twin"_s, u"Twin"_s}));
    const QJsonArray array = json.json().array();
    // Both twins have the same title, so the user name is what proves that the first one in the
    // vault comes first here too.
    QCOMPARE(array.at(3).toObject().value(QStringLiteral("username")).toString(), QStringLiteral("twin-one"));
    const QJsonObject cherry = array.at(2).toObject();
    // Comparing the whole object also catches extra members: the list must not carry the password,
    // the notes or the secret, just whether a secret exists.
    QCOMPARE(cherry,
             (QJsonObject {{u"id"_s, UuidText::canonical(TestEntries::idNumber(1))},
                           {u"title"_s, u"cherry"_s},
                           {u"username"_s, u"carol"_s},
                           {u"url"_s, u"cherry.test"_s},
                           {u"isFavorite"_s, true},
                           {u"hasTOTP"_s, true}}));
    // Banana's secret is present but empty, which counts as having none.
    QCOMPARE(array.at(1).toObject().value(QStringLiteral("hasTOTP")).toBool(), false);
}

void tst_CliEntries::listFiltersAndSearches_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("titles");

    // Cherry is the one live favourite.
    QTest::newRow("favorites") << QStringList {u"--filter"_s, u"favorites"_s} << QStringList {u"cherry"_s};
    QTest::newRow("totp skips an empty secret") << QStringList {u"--filter"_s, u"totp"_s} << QStringList {u"cherry"_s};
    QTest::newRow("all") << QStringList {u"--filter=all"_s}
                         << QStringList {u"apple"_s, u"Banana"_s, u"cherry"_s, u"Twin"_s, u"Twin"_s};
    QTest::newRow("user name, any case") << QStringList {u"--search"_s, u"example.COM"_s} << QStringList {u"apple"_s};
    QTest::newRow("web address") << QStringList {u"--search"_s, u"BANK"_s} << QStringList {u"Banana"_s};
    // Each twin matches in both the title and the user name, yet is listed once.
    QTest::newRow("title and user name") << QStringList {u"--search"_s, u"twin"_s}
                                         << QStringList {u"Twin"_s, u"Twin"_s};
    // The word stands in Banana's notes and password and nowhere else, so any hit would show that
    // a private field was searched.
    QTest::newRow("never notes or passwords") << QStringList {u"--search"_s, u"needle"_s} << QStringList {};
    // This is the user name of Gone, the deleted entry.
    QTest::newRow("never tombstones") << QStringList {u"--search"_s, u"ghost"_s} << QStringList {};
    // The two options narrow each other: apple matches the search but is no favourite, so nothing
    // is left.
    QTest::newRow("filter, then search") << QStringList {u"--filter"_s, u"favorites"_s, u"--search"_s, u"apple"_s}
                                         << QStringList {};
}

void tst_CliEntries::listFiltersAndSearches()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, titles);
    const Result listed = run(QStringList {QStringLiteral("list"), QStringLiteral("--json")} + options);
    CLI_VERIFY_EXIT(listed, 0);
    // An empty result is still a success with exit code 0, not a failed lookup.
    QCOMPARE(titlesOf(listed), titles);
}

// Takes its rows from a table of query cases shared with other code, so that the tool's search is
// held to the same expectations as the query itself.
void tst_CliEntries::listSearchesLikeTheLibraryQuery_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("titles");
    for (const EntryQueryCases::Case &queryCase : EntryQueryCases::cases())
        QTest::newRow(queryCase.name) << EntryFilters::name(queryCase.filter) << queryCase.search << queryCase.titles;
}

void tst_CliEntries::listSearchesLikeTheLibraryQuery()
{
    QFETCH(QString, filter);
    QFETCH(QString, search);
    QFETCH(QStringList, titles);

    // A folder of its own, because the vaults that init wrote hold other entries and would mix
    // into the result.
    const ManagerFixture::Folder folder;
    (void)ManagerFixture::writeQuickVault(*folder.store, realPassword, EntryQueryCases::entries());
    QStringList arguments {u"list"_s, u"--json"_s, u"--filter"_s, filter};
    // A case without search text leaves the option out, instead of passing an empty one.
    if (!search.isEmpty())
        arguments << u"--search"_s << search;
    const Result listed = runIn(folder.path(), arguments, lines({realPassword}));
    CLI_VERIFY_EXIT(listed, 0);
    // The tool lists in display order, the table in the vault's order.
    QStringList listedTitles = titlesOf(listed);
    // Sorting both sides takes the order out of the comparison but keeps duplicates, so a title
    // listed twice by mistake still fails.
    listedTitles.sort();
    titles.sort();
    QCOMPARE(listedTitles, titles);
}

// A key is either an id, in any case, or an exact title. Exit code 3 covers both no match and more
// than one, so a script never gets an arbitrary entry.
void tst_CliEntries::showFindsOneEntry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("title");

    QTest::newRow("title") << u"Banana"_s << 0 << u"Banana"_s;
    // The canonical form is lowered here on purpose. The id also picks out one twin, which their
    // shared title cannot.
    QTest::newRow("id in lower case") << UuidText::canonical(TestEntries::idNumber(4)).toLower() << 0 << u"Twin"_s;
    // Unlike the search, the lookup by title respects case.
    QTest::newRow("title in another case") << u"banana"_s << 3 << QString();
    QTest::newRow("unknown") << u"Durian"_s << 3 << QString();
    QTest::newRow("tombstone") << u"Gone"_s << 3 << QString();
    QTest::newRow("title of two entries") << u"Twin"_s << 3 << QString();
}

void tst_CliEntries::showFindsOneEntry()
{
    QFETCH(QString, key);
    QFETCH(int, exitCode);
    QFETCH(QString, title);

    const Result shown = run({QStringLiteral("show"), key, QStringLiteral("--json")});
    CLI_VERIFY_EXIT(shown, exitCode);
    if (exitCode == 0) {
        QCOMPARE(shown.json().object().value(QStringLiteral("title")).toString(), title);
        return;
    }
    // A failed lookup leaves standard output empty, so a script that reads it gets no half result.
    QVERIFY(shown.out.isEmpty());
    if (key == u"Twin") {
        // The message names both candidates, so that the user can pick one by id.
        QVERIFY(shown.errText().contains(UuidText::canonical(TestEntries::idNumber(4))));
        QVERIFY(shown.errText().contains(UuidText::canonical(TestEntries::idNumber(5))));
    }
}

void tst_CliEntries::showMasksSecretsUnlessRevealed_data()
{
    QTest::addColumn<bool>("reveal");
    QTest::newRow("masked") << false;
    QTest::newRow("revealed") << true;
}

// One body serves both rows: each expected value is chosen by the reveal flag, first in the JSON
// form and then in the text form.
void tst_CliEntries::showMasksSecretsUnlessRevealed()
{
    QFETCH(bool, reveal);
    const QStringList revealOption = reveal ? QStringList {QStringLiteral("--reveal")} : QStringList {};
    const QString password = QStringLiteral("correct horse battery staple");

    const Result json
        = run(QStringList {QStringLiteral("show"), QStringLiteral("cherry"), QStringLiteral("--json")} + revealOption);
    CLI_VERIFY_EXIT(json, 0);
    const QJsonObject object = json.json().object();
    QCOMPARE(object.value(QStringLiteral("password")).toString(), reveal ? password : eighteenBullets);
    QCOMPARE(object.value(QStringLiteral("totpSecret")).toString(), reveal ? rfcSecret : eighteenBullets);
    QCOMPARE(object.value(QStringLiteral("id")).toString(), UuidText::canonical(TestEntries::idNumber(1)));
    // The entry was made with the time 1'700'000'000, which is 22:13:20 UTC on that day.
    // TestEntries::make puts the creation 1000 seconds earlier, which gives 21:56:40.
    QCOMPARE(object.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2023-11-14T21:56:40Z"));
    QCOMPARE(object.value(QStringLiteral("isFavorite")).toBool(), true);

    const Result text = run(QStringList {QStringLiteral("show"), QStringLiteral("cherry")} + revealOption);
    CLI_VERIFY_EXIT(text, 0);
    // The line break after the value makes sure that nothing follows the mask, such as part of the
    // real password.
    QVERIFY2(text.outText().contains(QStringLiteral("密码：") + (reveal ? password : eighteenBullets) + u'\n'),
             text.out.constData());
    // Works in both directions: the secret text has to appear when revealed and must appear
    // nowhere in the output when masked.
    QCOMPARE(text.outText().contains(password), reveal);
    QCOMPARE(text.outText().contains(rfcSecret), reveal);
}

// Gives every field stray blanks or an unusual form and checks which ones are cleaned. The title
// is trimmed and the secret normalised, while the user name and password are kept to the letter,
// since blanks can be part of them.
void tst_CliEntries::addStoresTheEntryWithTheEditScreensRules()
{
    const Result added = run(
        {QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral(" \tMail  "), QStringLiteral("--username"),
         QStringLiteral(" me@example.com "), QStringLiteral("--url"), QStringLiteral("mail.example.com"),
         QStringLiteral("--notes"), QStringLiteral("--totp"), QStringLiteral("--favorite")},
        // The private fields come from the input, after the passwords: the secret, then the notes to the end.
        {realPassword, QStringLiteral(" entry password "), QStringLiteral(" gezd gnbv gy3t qojq gezd gnbv gy3t qojq "),
         QStringLiteral("line one"), QStringLiteral("line two")});
    CLI_VERIFY_EXIT(added, 0);
    // The new id is the whole of the standard output, so a script can pass it straight on to show
    // or edit.
    const auto id = UuidText::parse(added.outText().trimmed());
    QVERIFY2(id, added.out.constData());

    const QList<VaultEntry> entries = stored(m_realID, realPassword);
    const VaultEntry *mail = findIn(entries, *id);
    QVERIFY(mail);
    QCOMPARE(mail->title, QStringLiteral("Mail"));
    QCOMPARE(mail->username, QStringLiteral(" me@example.com "));
    QCOMPARE(mail->password, QStringLiteral(" entry password "));
    QCOMPARE(mail->url, QStringLiteral("mail.example.com"));
    // The lines are joined with a break between them, but the one that ended the input is not part
    // of the notes.
    QCOMPARE(mail->notes, QStringLiteral("line one\nline two"));
    QCOMPARE(mail->totpSecret, std::optional<QString>(rfcSecret));
    QVERIFY(mail->isFavorite);
    QVERIFY(!mail->isDeleted());
    // Six entries were there, the tombstone among them, so there are seven now; adding must not
    // drop the tombstone.
    QCOMPARE(entries.size(), realEntries().size() + 1);
    // The change has to be marked as not yet synced, or a later sync would have no sign of it.
    QVERIFY(m_folder->store->loadSyncState(m_realID).dirty);
}

void tst_CliEntries::addGeneratesAPassword()
{
    // No password line is given here: with --generate the input holds the master password alone.
    const Result added = run({QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral("Generated"),
                              QStringLiteral("--generate"), QStringLiteral("--length"), QStringLiteral("33")});
    CLI_VERIFY_EXIT(added, 0);
    const auto id = UuidText::parse(added.outText().trimmed());
    QVERIFY(id);
    const QList<VaultEntry> entries = stored(m_realID, realPassword);
    const VaultEntry *generated = findIn(entries, *id);
    QVERIFY(generated);
    // The 33 differs from the length of 20 that the sheet's generator starts with, so a tool that
    // ignored the option would be noticed.
    QCOMPARE(generated->password.size(), 33);
    // Nothing printed reveals it.
    QVERIFY(!added.outText().contains(generated->password));
    // The tool may report on both streams, so both are searched.
    QVERIFY(!added.errText().contains(generated->password));
}

void tst_CliEntries::addRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<int>("exitCode");

    // A valid start for the rows below, so that each is refused for the one thing it adds or
    // lacks.
    const QStringList add {u"add"_s, u"--title"_s, u"New"_s};
    QTest::newRow("blank title") << QStringList {u"add"_s, u"--title"_s, u" \t "_s}
                                 << QStringList {realPassword, u"pw"_s} << 1;
    QTest::newRow("no title") << QStringList {u"add"_s} << QStringList {realPassword, u"pw"_s} << 1;
    // A length without --generate is an error and not silently ignored, even though a password
    // line is there.
    QTest::newRow("length without generate")
        << add + QStringList {u"--length"_s, u"12"_s} << QStringList {realPassword, u"pw"_s} << 1;
    QTest::newRow("length 0") << add + QStringList {u"--generate"_s, u"--length"_s, u"0"_s}
                              << QStringList {realPassword} << 1;
    // The input ends after the master password. The tool has to refuse instead of storing an empty
    // password.
    QTest::newRow("no password line") << add << QStringList {realPassword} << 1;
    // The one row with exit code 2: the arguments are fine, but the first line opens neither
    // vault.
    QTest::newRow("wrong master password") << add << QStringList {u"wrong"_s, u"pw"_s} << 2;
    // The private fields never come from the arguments.
    QTest::newRow("notes as an argument")
        << add + QStringList {u"--notes=private"_s} << QStringList {realPassword, u"pw"_s} << 1;
    // The refusal holds although the secret itself is well formed; the option takes no value.
    QTest::newRow("TOTP secret as an argument")
        << add + QStringList {u"--totp=JBFHX9CSUMMI2IFV"_s} << QStringList {realPassword, u"pw"_s} << 1;
    // The line "pw" is used up as the entry's password, so nothing remains for the secret.
    QTest::newRow("no TOTP secret line") << add + QStringList {u"--totp"_s} << QStringList {realPassword, u"pw"_s} << 1;
}

void tst_CliEntries::addRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, input);
    QFETCH(int, exitCode);

    // The raw bytes are compared instead of the entries, so the check also notices a file that was
    // written again with the same content.
    const QByteArray before = ManagerFixture::fileBytes(m_folder->store->vaultFilePath(m_realID));
    const Result added = run(arguments, input);
    CLI_VERIFY_EXIT(added, exitCode);
    QVERIFY(added.out.isEmpty());
    QCOMPARE(ManagerFixture::fileBytes(m_folder->store->vaultFilePath(m_realID)), before);
}

// Checks an edit by building the expected entry from the old one and comparing them whole, so a
// field that changed without being asked for fails the test as well.
void tst_CliEntries::editChangesOnlyTheGivenFields()
{
    // The list is a temporary that lasts until the end of this statement, so the entry is copied
    // out of it here and no pointer is kept.
    const VaultEntry before = *findIn(stored(m_realID, realPassword), TestEntries::idNumber(1));
    const Result edited = run({QStringLiteral("edit"), QStringLiteral("cherry"), QStringLiteral("--username"),
                               QStringLiteral("carol.new"), QStringLiteral("--no-favorite"), QStringLiteral("--title"),
                               QStringLiteral("Cherry ")});
    CLI_VERIFY_EXIT(edited, 0);

    const QList<VaultEntry> entries = stored(m_realID, realPassword);
    const VaultEntry after = *findIn(entries, TestEntries::idNumber(1));
    VaultEntry expected = before;
    // Given as "Cherry " with a blank at the end: editing trims the title just as adding does.
    expected.title = QStringLiteral("Cherry");
    expected.username = QStringLiteral("carol.new");
    expected.isFavorite = false;
    // The time of the edit cannot be known beforehand, so it is taken from the result. The check
    // after the comparison then makes sure that it moved forward.
    expected.updatedAt = after.updatedAt;
    QCOMPARE(after, expected);
    QVERIFY(after.updatedAt > before.updatedAt);
    // The edit replaces the entry in place instead of adding a changed copy.
    QCOMPARE(entries.size(), realEntries().size());
}

void tst_CliEntries::editReplacesThePasswordAndTheTOTPSecret_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QString>("password");
    QTest::addColumn<std::optional<QString>>("totpSecret");

    const QString oldPassword = u"correct horse battery staple"_s;
    // The blanks around the password are kept, and the secret, which was not asked for, stays.
    QTest::newRow("password from the next line")
        << QStringList {u"--password"_s} << QStringList {realPassword, u"  new one  "_s} << u"  new one  "_s
        << std::optional<QString>(rfcSecret);
    // A blank line means removal. The result is no secret at all, not an empty string.
    QTest::newRow("blank secret removes it") << QStringList {u"--totp"_s} << QStringList {realPassword, u" \t "_s}
                                             << oldPassword << std::optional<QString>();
    // Of the link, just the secret parameter is kept, in capitals. The digits and period settings
    // are dropped.
    QTest::newRow("otpauth link keeps only the secret")
        << QStringList {u"--totp"_s}
        << QStringList {realPassword, u"otpauth://totp/Mail:me?secret=jbakq3syrdoz7pza&digits=8&period=60"_s}
        << oldPassword << std::optional<QString>(u"JBFHX9CSUMMI2IFV"_s);
    // The prefix is matched in lower case only. This text is therefore treated as a plain secret:
    // capitals, blanks removed, so "x y" ends as XY.
    QTest::newRow("link in capitals is not a link")
        << QStringList {u"--totp"_s} << QStringList {realPassword, u"OTPAUTH://x y"_s} << oldPassword
        << std::optional<QString>(u"OTPAUTH://XY"_s);
    // The options are given in the opposite order on purpose. The input order is fixed, password
    // first and then secret, whatever the order of the arguments.
    QTest::newRow("new password, then the secret")
        << QStringList {u"--totp"_s, u"--password"_s} << QStringList {realPassword, u"pw"_s, u"JBFHX9CSUMMI2IFV"_s}
        << u"pw"_s << std::optional<QString>(u"JBFHX9CSUMMI2IFV"_s);
}

void tst_CliEntries::editReplacesThePasswordAndTheTOTPSecret()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, input);
    QFETCH(QString, password);
    QFETCH(std::optional<QString>, totpSecret);

    const Result edited = run(QStringList {QStringLiteral("edit"), QStringLiteral("cherry")} + options, input);
    CLI_VERIFY_EXIT(edited, 0);
    // Found by its id, so the lookup does not depend on the title, which is checked separately
    // below.
    const VaultEntry after = *findIn(stored(m_realID, realPassword), TestEntries::idNumber(1));
    QCOMPARE(after.password, password);
    QCOMPARE(after.totpSecret, totpSecret);
    QCOMPARE(after.title, QStringLiteral("cherry"));
}

// Looks at a deletion from both sides: the entry is gone from the list but still in the vault
// file, marked as deleted.
void tst_CliEntries::rmLeavesATombstone()
{
    const Result removed = run({QStringLiteral("rm"), QStringLiteral("apple")});
    CLI_VERIFY_EXIT(removed, 0);

    const Result listed = run({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(titlesOf(listed), (QStringList {u"Banana"_s, u"cherry"_s, u"Twin"_s, u"Twin"_s}));
    // The entry stays in the vault, with its content, until sync purges it.
    const QList<VaultEntry> entries = stored(m_realID, realPassword);
    const VaultEntry *apple = findIn(entries, TestEntries::idNumber(2));
    QVERIFY(apple);
    QVERIFY(apple->isDeleted());
    QCOMPARE(apple->username, QStringLiteral("alice@EXAMPLE.com"));
    // Deleting sets the deletion time and leaves the time of the last edit alone.
    QCOMPARE(apple->updatedAt, Timestamp::fromSeconds(1'700'000'000));

    // A tombstone cannot be found by its title, so deleting twice ends like an unknown entry.
    CLI_VERIFY_EXIT(run({QStringLiteral("rm"), QStringLiteral("apple")}), 3);
}

// Does the same work with the other password and checks that the real vault neither shows nor
// changes.
void tst_CliEntries::decoyPasswordWorksOnTheDecoyVaultOnly()
{
    // Read before the first command, so that the listing is covered by the later comparison as
    // well as the adding.
    const QByteArray realFile = ManagerFixture::fileBytes(m_folder->store->vaultFilePath(m_realID));
    const Result listed = run({QStringLiteral("list"), QStringLiteral("--json")}, {decoyPassword});
    CLI_VERIFY_EXIT(listed, 0);
    QCOMPARE(titlesOf(listed), QStringList {u"Decoy mail"_s});

    const Result added = run({QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral("Forced")},
                             {decoyPassword, QStringLiteral("pw")});
    CLI_VERIFY_EXIT(added, 0);
    // The decoy vault started with one entry and now holds two.
    QCOMPARE(stored(m_decoyID, decoyPassword).size(), 2);
    QCOMPARE(ManagerFixture::fileBytes(m_folder->store->vaultFilePath(m_realID)), realFile);
    // Asked with the real password, the tool does not find the new entry, nor does it hint that it
    // exists elsewhere.
    CLI_VERIFY_EXIT(run({QStringLiteral("show"), QStringLiteral("Forced")}), 3);
}

void tst_CliEntries::exportPrintsLiveEntriesInClear()
{
    const Result exported = run({QStringLiteral("export"), QStringLiteral("--json")});
    CLI_VERIFY_EXIT(exported, 0);
    // The warning that the output is in clear text goes to standard error, so standard output
    // stays valid JSON.
    QVERIFY(exported.errText().contains(QStringLiteral("明文")));

    QList<VaultEntry> read;
    for (const QJsonValue &value : exported.json().array()) {
        // Reads each object with the library's own parser, so the export has to use the format the
        // library can load again.
        const auto entry = VaultEntryJson::fromJsonObject(value.toObject());
        QVERIFY2(entry, exported.out.constData());
        read.append(*entry);
    }
    QCOMPARE(read.size(), 5);
    // Runs over all six originals, the tombstone included, so that both directions are covered:
    // live entries must be there and the deleted one must not.
    for (const VaultEntry &original : realEntries()) {
        const VaultEntry *exportedEntry = findIn(read, original.id);
        QCOMPARE(exportedEntry != nullptr, !original.isDeleted());
        // The comparison covers the whole entry, so passwords, secrets, notes and times have to
        // survive the export unmasked and unchanged.
        if (exportedEntry)
            QCOMPARE(*exportedEntry, original);
    }

    // Without --json the export is refused, even though the password is right.
    CLI_VERIFY_EXIT(run({QStringLiteral("export")}), 1);
}

// The test needs an event loop for its child processes but no window system, so it can run on a
// machine without a display.
QTEST_GUILESS_MAIN(tst_CliEntries)
#include "tst_CliEntries.moc"
