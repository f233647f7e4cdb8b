/*
 * Checks which entries EntryQuery returns for a filter and a search text, and in what order. Each
 * test creates a query, mostly with a fixed locale, hands it a list through setEntries() and
 * compares the titles that filtered() returns. One table runs cases shared through
 * EntryQueryCases, the other runs on the sample entries below, whose fields are chosen so that a
 * match in the wrong field would add a title. The last two tests cover case rules by locale and
 * replacing the list.
 */
#include "EntryQueryCases.h"
#include "Query/EntryQuery.h"
#include "TestEntries.h"

#include <QtTest>

// Lets the filter be used as the type of a test data column.
Q_DECLARE_METATYPE(EntryFilter)

namespace {
// Starts from TestEntries::make() and overwrites the fields a query could look at. `totp` tells no
// secret (nullopt) from an empty one.
VaultEntry entry(const QString &title, const QString &username, const QString &url, const QString &password,
                 const QString &notes, std::optional<QString> totp, bool favorite)
{
    VaultEntry e = TestEntries::make(title);
    e.username = username;
    e.url = url;
    e.password = password;
    e.notes = notes;
    e.totpSecret = std::move(totp);
    e.isFavorite = favorite;
    return e;
}

// In the manager's order; the search must keep it.
QList<VaultEntry> sampleEntries()
{
    // The overlaps are deliberate: "octo" is in GitHub's user name and in Email's password, the
    // bank has a TOTP secret that is present but empty, and the notes hold words and digits found
    // in no searched field.
    return {
        entry(QStringLiteral("GitHub"), QStringLiteral("octocat@example.com"), QStringLiteral("github.com"),
              QStringLiteral("Hunter2pass"), QStringLiteral("work laptop"), QStringLiteral("JBSWY3DPEHPK3PXP"), true),
        entry(QStringLiteral("Café Rouge"), QStringLiteral("marie"), QStringLiteral("cafe-rouge.fr"),
              QStringLiteral("secret"), QString(), std::nullopt, false),
        entry(QStringLiteral("中国银行"), QStringLiteral("zhang.san"), QStringLiteral("https://www.boc.cn"),
              QStringLiteral("boc!Pass"), QStringLiteral("柜台 pin 1234"), QString(), true),
        entry(QStringLiteral("Email"), QStringLiteral("me@mail.com"), QString(), QStringLiteral("octopus99"),
              QStringLiteral("recovery codes in the safe"), std::nullopt, false),
    };
}

// Keeps the given order, so comparing the titles checks the order of the results too.
QStringList titles(const QList<VaultEntry> &entries)
{
    QStringList result;
    for (const VaultEntry &e : entries)
        result.append(e.title);
    return result;
}
} // namespace

class tst_EntryQuery : public QObject
{
    Q_OBJECT

private slots:
    void sharedCases_data();
    void sharedCases();
    void filterAndSearch_data();
    void filterAndSearch();
    void followsTheLocaleCaseRules();
    void newEntriesReplaceTheOldOnes();
};

void tst_EntryQuery::sharedCases_data()
{
    QTest::addColumn<EntryFilter>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    // Each case brings its own name, filter, search and expected titles; they belong to
    // EntryQueryCases::entries(), not to the samples above.
    for (const EntryQueryCases::Case &queryCase : EntryQueryCases::cases())
        QTest::newRow(queryCase.name) << queryCase.filter << queryCase.search << queryCase.titles;
}

void tst_EntryQuery::sharedCases()
{
    QFETCH(EntryFilter, filter);
    QFETCH(QString, search);
    QFETCH(QStringList, expected);

    // A fixed locale keeps the result independent of the machine's settings.
    EntryQuery query(QLocale(QLocale::Chinese, QLocale::China));
    query.setEntries(EntryQueryCases::entries());
    QCOMPARE(titles(query.filtered(filter, search)), expected);
}

void tst_EntryQuery::filterAndSearch_data()
{
    QTest::addColumn<EntryFilter>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");

    const QStringList all {QStringLiteral("GitHub"), QStringLiteral("Café Rouge"), QStringLiteral("中国银行"),
                           QStringLiteral("Email")};
    const QStringList gitHub {QStringLiteral("GitHub")};
    const QStringList bank {QStringLiteral("中国银行")};
    const QStringList cafe {QStringLiteral("Café Rouge")};

    QTest::newRow("no search keeps everything in order") << EntryFilter::all << QString() << all;
    // The two favourites are first and third in the list, and must come out in that order with
    // Café Rouge left out.
    QTest::newRow("favourites") << EntryFilter::favorites << QString() << QStringList {gitHub + bank};
    // The bank's optional has a value, an empty string. Testing for has_value() alone would return
    // the bank next to GitHub.
    QTest::newRow("totp: an empty secret does not count") << EntryFilter::totp << QString() << gitHub;
    QTest::newRow("title, other case") << EntryFilter::all << QStringLiteral("GIT") << gitHub;
    QTest::newRow("user name; a password holding the text does not match")
        << EntryFilter::all << QStringLiteral("OCTO") << gitHub;
    QTest::newRow("web address") << EntryFilter::all << QStringLiteral("boc.CN") << bank;
    QTest::newRow("notes never match") << EntryFilter::all << QStringLiteral("recovery") << QStringList();
    QTest::newRow("notes never match, digits") << EntryFilter::all << QStringLiteral("1234") << QStringList();
    QTest::newRow("passwords never match") << EntryFilter::all << QStringLiteral("hunter2") << QStringList();
    QTest::newRow("TOTP secrets never match") << EntryFilter::all << QStringLiteral("jbswy") << QStringList();
    QTest::newRow("Chinese substring") << EntryFilter::all << QStringLiteral("银行") << bank;
    // The search has e followed by U+0301, the title a single é. They meet only when both are
    // brought to one normal form, and the case has to be folded as well.
    QTest::newRow("decomposed accent meets the composed title")
        << EntryFilter::all << QStringLiteral("CAFE\u0301") << cafe;
    // The text is not trimmed to an empty search, which would return all four. Café Rouge has the
    // one space in a searched field; the spaces in the notes of other entries do not count.
    QTest::newRow("a single space is a search") << EntryFilter::all << QStringLiteral(" ") << cafe;
    QTest::newRow("search within the filter") << EntryFilter::favorites << QStringLiteral("git") << gitHub;
    // Café Rouge would match but is no favourite: filter and search must both hold.
    QTest::newRow("search outside the filter") << EntryFilter::favorites << QStringLiteral("rouge") << QStringList();
}

void tst_EntryQuery::filterAndSearch()
{
    QFETCH(EntryFilter, filter);
    QFETCH(QString, search);
    QFETCH(QStringList, expected);

    EntryQuery query(QLocale(QLocale::Chinese, QLocale::China));
    query.setEntries(sampleEntries());
    QCOMPARE(titles(query.filtered(filter, search)), expected);
}

void tst_EntryQuery::followsTheLocaleCaseRules()
{
    // In Turkish the dotted capital I lower-cases to a plain i.
    EntryQuery turkish(QLocale(QLocale::Turkish, QLocale::Turkey));
    // Without the Turkish rules İ lower-cases to i plus a combining dot, and "izmir" would not be
    // found in that.
    turkish.setEntries(
        {entry(QStringLiteral("İzmir Belediyesi"), QString(), QString(), QString(), QString(), std::nullopt, false)});
    QCOMPARE(turkish.filtered(EntryFilter::all, QStringLiteral("izmir")).size(), 1);
    // Final and medial sigma meet whatever the locale.
    EntryQuery greek(QLocale(QLocale::Greek));
    // The capital Σ at the end can become ς or σ in lower case. Both spellings are searched, and
    // each must find the title, so the two forms have to be folded into one.
    greek.setEntries({entry(QStringLiteral("ΟΔΟΣ"), QString(), QString(), QString(), QString(), std::nullopt, false)});
    QCOMPARE(greek.filtered(EntryFilter::all, QStringLiteral("οδος")).size(), 1);
    QCOMPARE(greek.filtered(EntryFilter::all, QStringLiteral("οδοσ")).size(), 1);
}

void tst_EntryQuery::newEntriesReplaceTheOldOnes()
{
    // The same entries after an edit of one of them: the edited one is searched by its new text,
    // the others as before.
    EntryQuery query;
    const QList<VaultEntry> entries = sampleEntries();
    query.setEntries(entries);
    // A copy to edit; changing it leaves `entries` as it was.
    QList<VaultEntry> edited = entries;
    edited[0].title = QStringLiteral("Gitea");
    edited[0].url = QStringLiteral("gitea.io");
    // Removing Café Rouge moves the entries behind it up, Email from index 3 to 2. Search text
    // remembered by position would now answer for the wrong entry.
    edited.removeAt(1);
    query.setEntries(edited);
    // The new title is found, while the old "github" and the removed "rouge" must be gone from
    // title and address alike.
    QCOMPARE(titles(query.filtered(EntryFilter::all, QStringLiteral("gitea"))), QStringList {QStringLiteral("Gitea")});
    QVERIFY(query.filtered(EntryFilter::all, QStringLiteral("github")).isEmpty());
    QVERIFY(query.filtered(EntryFilter::all, QStringLiteral("rouge")).isEmpty());
    QCOMPARE(titles(query.filtered(EntryFilter::all, QStringLiteral("mail"))), QStringList {QStringLiteral("Email")});
}

// The queries run synchronously and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(tst_EntryQuery)
#include "tst_EntryQuery.moc"
